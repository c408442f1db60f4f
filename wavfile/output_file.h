// The WAV file of the current recording.
#pragma once

#include <cstdint>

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

// The sizes in the header are 32-bit, so no file may grow past this.
inline constexpr uint64_t kMaxOutputFileLength = 0xFFFFFFFFu;

struct OutputFile {
  HANDLE handle = nullptr;  // null: no file open
  // Until the header is reserved the file keeps what it held: whether it was
  // there, and its length and first bytes, to put back if the reserve fails.
  bool created = false;
  uint64_t keptLength = 0;
  BYTE keptStart[44] = {};
  char path[512] = {};
};

extern OutputFile g_outputFile;
extern WaveFileHeader g_waveHeader;

enum class AppendResult {
  kWritten,       // every byte is in the file and the header counts it
  kWriteFailed,   // the file holds only part of the bytes; the header counts that part
  kLimitReached,  // the part that fits was written; the file is at its largest
};

void PrepareHeaderTemplate();
// Opens the file with exclusive access, creating it when it is not there,
// and changes nothing in it yet: an existing file is cut only once the
// recording has started (ReserveHeader).
bool CreateOutputFile(const char* path);
// The functions that write the header copy bytes 20 to 35 from the first 16
// bytes of `format`, the record the device was opened with.

// Writes the header of an empty recording and cuts the file after it, so the
// audio follows at offset 44. On failure the file holds again what it held
// when it was opened.
bool ReserveHeader(const WAVEFORMATEX& format);
// Writes at the end of the file, makes it durable, then brings the header's
// sizes up to date, so the file is a playable WAV after every call and the
// header never counts audio a crash could still take.
AppendResult AppendAudio(const BYTE* bytes, DWORD count, const WAVEFORMATEX& format);
void FinalizeOutputFile(const WAVEFORMATEX& format);
// Closes a file whose header was never reserved, writing nothing: one that
// CreateOutputFile made is removed, one that was there is left as it was.
void CloseOutputFile();
