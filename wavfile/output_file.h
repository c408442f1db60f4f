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

// How much audio may wait in memory for the disk, in seconds of it.
inline constexpr DWORD kSecondsWaitingForDisk = 60;

struct OutputFile {
  HANDLE handle = nullptr;  // null: no file open
  // Until the header is reserved the file keeps what it held: whether it was
  // there, and its length and first bytes, to put back if the reserve fails.
  bool created = false;
  uint64_t keptLength = 0;
  BYTE keptStart[44] = {};
  char path[512] = {};

  // The audio on its way to the disk, as offsets into the file. Writes go out
  // overlapped and written through: each one completes once the disk has
  // confirmed it, and only then may a header count it.
  WAVEFORMATEX format{};
  uint64_t queuedEnd = 0;     // where the next audio goes
  uint64_t syncedEnd = 0;     // the disk has confirmed everything before this
  uint64_t countedEnd = 0;    // the header on the disk counts this far
  uint64_t waitingBytes = 0;  // audio held in memory until the disk answers for it
  uint64_t waitingLimit = 0;  // more than this, and AppendAudio refuses
  bool headerInFlight = false;
  bool finishing = false;  // no more audio: the file closes once its last header is confirmed
  bool lastHeaderSent = false;
  bool failed = false;  // a write or sync failed: nothing more is counted
};

extern OutputFile g_outputFile;

enum class AppendResult {
  kWritten,       // every byte went to the disk
  kWriteFailed,   // an earlier write or sync failed, or the bytes could not be handed over
  kLimitReached,  // the part that fits went to the disk; the file is then at its largest
  kBacklogFull,   // nothing taken: too much audio is already waiting for the disk
};

// What the disk's answers mean for the recording, told on the loop's thread
// from inside a completion routine.
enum class OutputEvent {
  kFailed,  // a write or sync failed; the file keeps what was confirmed before
  kClosed,  // the last header is confirmed (or the disk failed) and the file is closed
};
void SetOutputFileListener(void (*listener)(OutputEvent));

void PrepareHeaderTemplate();
// Opens the file with exclusive access, creating it when it is not there,
// and changes nothing in it yet: an existing file is cut only once the
// recording has started (ReserveHeader).
bool CreateOutputFile(const char* path);
// The headers copy bytes 20 to 35 from the first 16 bytes of `format`, the
// record the device was opened with.

// Writes the header of an empty recording and cuts the file after it, so the
// audio follows at offset 44. On failure the file holds again what it held
// when it was opened.
bool ReserveHeader(const WAVEFORMATEX& format);
// Hands a copy of the bytes to the disk, after everything handed before, and
// returns at once. Once the disk confirms them the header is brought up to
// date, so the file is a playable WAV at any moment and its header never
// counts audio a crash could still take.
AppendResult AppendAudio(const BYTE* bytes, DWORD count);
// No more audio: the file closes, and kClosed is told, once everything
// handed over has been confirmed and a last header counts it. After a
// failure the file is first cut to what was confirmed.
void FinishOutputFile();
// Runs the disk's answers until the file is closed or `ms` have passed;
// true when it is closed.
bool WaitForOutputFile(DWORD ms);
// Closes a file whose header was never reserved, writing nothing: one that
// CreateOutputFile made is removed, one that was there is left as it was.
void CloseOutputFile();
