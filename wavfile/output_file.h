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

// A disk that owes an answer and has given none for this long ends the
// recording: a server that has gone is told, not waited for in silence.
// Fifteen seconds outlasts a server that stops for ten and a network that
// reconnects, and stays well inside the audio that may wait in memory; what
// the disk confirms later still counts. A disk that answers, however slowly,
// is not stalled: it meets the bound of audio in memory instead.
inline constexpr DWORD kDiskAnswerLimitMs = 15000;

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
  // confirmed it, and only then may a header count it. The program keeps
  // the file's length itself and never asks the file system for it while
  // the file is open.
  WAVEFORMATEX format{};
  uint64_t queuedEnd = 0;       // where the next audio goes (a test may move it on, as if the file had grown)
  uint64_t syncedEnd = 0;       // the disk has confirmed everything before this
  uint64_t countedEnd = 0;      // the header on the disk counts this far
  uint64_t waitingBytes = 0;    // audio held in memory until the disk answers for it
  uint64_t waitingLimit = 0;    // more than this, and AppendAudio refuses
  bool reserved = false;        // the new header and the cut after it are confirmed
  bool headerInFlight = false;  // the header, or the start's restore, or the close
  bool finishing = false;       // no more audio: the file closes once its last header is confirmed
  bool closing = false;         // handed to the disk to close; `handle` is stale
  bool failed = false;          // a write or sync failed: nothing more is counted
  bool failureTold = false;     // the user has heard: one box for a file, whatever else goes wrong
  bool stalled = false;         // the disk has owed an answer for kDiskAnswerLimitMs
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
  kFailed,   // a write or sync failed; the file keeps what was confirmed before
  kStalled,  // the disk has not answered for kDiskAnswerLimitMs; what it confirms later counts
  kClosed,   // the last header is confirmed (or the disk failed) and the file is closed
};
// kFailed and kStalled are told at most once for a file, and not at all
// after AppendAudio has refused audio (its caller tells that).
void SetOutputFileListener(void (*listener)(OutputEvent));

void PrepareHeaderTemplate();
// Opens the file with exclusive access, creating it when it is not there,
// and changes nothing in it yet: an existing file is cut only once the
// recording has started (ReserveHeader).
bool CreateOutputFile(const char* path);
// The headers copy bytes 20 to 35 from the first 16 bytes of `format`, the
// record the device was opened with.

// Hands the disk the header of an empty recording and the cut after it, so
// the audio follows at offset 44; the audio waits in memory until the disk
// has confirmed both. If it cannot, kFailed is told and the file holds again
// what it held when it was opened. False when nothing could be handed over.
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
// The close is the disk's; kClosed tells when it is done.
void CloseOutputFile();
