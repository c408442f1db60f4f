// The WAV file of the current recording.
#pragma once

#include "platform/win32.h"

#pragma pack(push, 1)
struct WaveFileHeader {
  char riffId[4];
  DWORD riffSize;
  char waveId[4];
  char fmtId[4];
  DWORD fmtSize;
  BYTE format[16];  // the first 16 bytes of the capture format record
  char dataId[4];
  DWORD dataSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFileHeader) == 44);

struct OutputFile {
  HANDLE handle = nullptr;  // null: no file open
};

extern OutputFile g_outputFile;
extern WaveFileHeader g_waveHeader;

void PrepareHeaderTemplate();
bool CreateOutputFile(const char* path);
void AppendAudio(const BYTE* bytes, DWORD count);
void FinalizeOutputFile();
void CloseOutputFile();
