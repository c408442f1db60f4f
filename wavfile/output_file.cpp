#include "wavfile/output_file.h"

#include <bit>
#include <cstddef>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the header record is written as it lies in memory");

OutputFile g_outputFile;

// Once the file is open, everything this file asks of it goes to the disk's
// thread as an overlapped request (the header, the cut, the close too); the
// loop's thread never waits for the file system, and the disk's answers come
// back through the queue, in the order they were asked.
namespace {

constexpr uint64_t kHeaderLength = sizeof(WaveFileHeader);

// Also the buffer of the one request in flight that is not audio: a header,
// the restore of the old start, or the closing.
WaveFileHeader g_waveHeader;
OVERLAPPED g_headerOverlapped;
uint64_t g_headerCounts = 0;                 // what the header in flight counts
DWORD g_reserveHeaderError = ERROR_SUCCESS;  // the answer to the new header, until the cut's comes

void (*g_listener)(OutputEvent) = nullptr;

// One write of audio and its copy of the bytes, which follow it in the
// block. They form a list in the order given, the oldest first; until the
// header is reserved they wait in memory, unsent.
struct PendingWrite {
  OVERLAPPED overlapped;  // first, so the completion's pointer is the record's
  DWORD count;
  bool sent;
  PendingWrite* next;
};
PendingWrite* g_oldest = nullptr;
PendingWrite* g_newest = nullptr;

UINT_PTR g_watch = 0;    // the timer that looks for a disk that stopped answering
DWORD g_answeredAt = 0;  // the disk's last answer, or the first request since it owed none

void Tell(OutputEvent event) {
  if (g_listener != nullptr) g_listener(event);
}

// The user hears of a file's trouble once.
void TellTrouble(OutputEvent event) {
  if (g_outputFile.failureTold) return;
  g_outputFile.failureTold = true;
  Tell(event);
}

void Fail() {
  if (g_outputFile.failed) return;
  g_outputFile.failed = true;
  TellTrouble(OutputEvent::kFailed);
}

void SetOffset(OVERLAPPED* overlapped, uint64_t offset) {
  overlapped->Offset = static_cast<DWORD>(offset);
  overlapped->OffsetHigh = static_cast<DWORD>(offset >> 32);
}

uint64_t OffsetOf(const OVERLAPPED* overlapped) {
  return (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
}

// Moves the handle's pointer, which an overlapped handle keeps to itself.
bool MoveTo(uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(g_outputFile.handle, static_cast<LONG>(static_cast<DWORD>(offset)), &high, FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

// Fills the header record for a file of `length` bytes.
void FillHeaderFor(uint64_t length, const WAVEFORMATEX& format) {
  if (length < kHeaderLength) length = kHeaderLength;
  if (length > kMaxOutputFileLength) length = kMaxOutputFileLength;
  g_waveHeader.riffSize = static_cast<DWORD>(length - 8);
  g_waveHeader.fmtSize = 16;
  static_assert(sizeof(format) >= sizeof(g_waveHeader.format));
  std::memcpy(g_waveHeader.format, &format, sizeof(g_waveHeader.format));
  g_waveHeader.dataSize = static_cast<DWORD>(length - kHeaderLength);
}

void CALLBACK CheckTheDisk(HWND, UINT, UINT_PTR, DWORD);

bool DiskOwesAnAnswer() { return g_outputFile.headerInFlight || (g_oldest != nullptr && g_oldest->sent); }

// The watch runs while the disk owes an answer. A disk that answers, however
// slowly, is not stalled; one that has said nothing for the limit is.
void WatchTheDisk() {
  const bool owed = DiskOwesAnAnswer();
  if (owed && g_watch == 0) {
    g_answeredAt = GetTickCount();
    g_watch = SetTimer(nullptr, 0, 1000, &CheckTheDisk);
  } else if (!owed && g_watch != 0) {
    KillTimer(nullptr, g_watch);
    g_watch = 0;
  }
}

void Answered() {
  g_answeredAt = GetTickCount();
  WatchTheDisk();
}

void CALLBACK CheckTheDisk(HWND, UINT, UINT_PTR, DWORD) {
  if (DiskOwesAnAnswer() && GetTickCount() - g_answeredAt >= kDiskAnswerLimitMs) {
    g_outputFile.stalled = true;
    TellTrouble(OutputEvent::kStalled);
  }
  WatchTheDisk();
}

// Sends the one request that is not audio; false when it could not go.
bool SendOwn(const void* bytes, DWORD count, uint64_t offset, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  g_headerOverlapped = OVERLAPPED{};
  SetOffset(&g_headerOverlapped, offset);
  if (!WriteFileEx(g_outputFile.handle, bytes, count, &g_headerOverlapped, routine)) return false;
  g_outputFile.headerInFlight = true;
  WatchTheDisk();
  return true;
}

bool SendAudio(PendingWrite* write);
void Advance();

// A file this Record made goes with its close until the recording has
// started in it; the disk removes it after closing it.
void RemoveOnClose(bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? 1 : 0;
  SetFileInformationByHandle(g_outputFile.handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

void CALLBACK Closed(DWORD, DWORD, LPOVERLAPPED) {
  OutputFile& file = g_outputFile;
  file.headerInFlight = false;
  Answered();
  file.handle = nullptr;
  file.closing = false;
  file.created = false;
  Tell(OutputEvent::kClosed);
}

void CALLBACK LastHeaderWritten(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  if (error == ERROR_SUCCESS && transferred == sizeof(g_waveHeader)) {
    g_outputFile.countedEnd = g_headerCounts;
  } else {
    Fail();
  }
  Closed(error, transferred, overlapped);
}

// The close goes to the disk behind the last request, and the answer to that
// request says the file is closed. Without a last header a write of nothing
// asks for the answer.
void Close(bool withLastHeader) {
  OutputFile& file = g_outputFile;
  bool sent;
  if (withLastHeader) {
    FillHeaderFor(file.syncedEnd, file.format);
    g_headerCounts = file.syncedEnd;
    sent = SendOwn(&g_waveHeader, sizeof(g_waveHeader), 0, &LastHeaderWritten);
  } else {
    sent = SendOwn(&g_waveHeader, 0, 0, &Closed);
  }
  CloseHandle(file.handle);
  file.closing = true;
  if (!sent) {
    Fail();
    Closed(ERROR_INVALID_HANDLE, 0, nullptr);
  }
}

void CALLBACK HeaderWritten(DWORD error, DWORD transferred, LPOVERLAPPED) {
  g_outputFile.headerInFlight = false;
  Answered();
  if (error == ERROR_SUCCESS && transferred == sizeof(g_waveHeader)) {
    g_outputFile.countedEnd = g_headerCounts;
  } else {
    Fail();
  }
  Advance();
}

void SendHeader(uint64_t length) {
  FillHeaderFor(length, g_outputFile.format);
  g_headerCounts = length;
  if (!SendOwn(&g_waveHeader, sizeof(g_waveHeader), 0, &HeaderWritten)) Fail();
}

void FreeUnsent() {
  PendingWrite** link = &g_oldest;
  g_newest = nullptr;
  while (*link != nullptr) {
    PendingWrite* write = *link;
    if (write->sent) {
      g_newest = write;
      link = &write->next;
      continue;
    }
    *link = write->next;
    g_outputFile.waitingBytes -= write->count;
    GlobalFree(write);
  }
}

void CALLBACK StartRestored(DWORD, DWORD, LPOVERLAPPED) {
  g_outputFile.headerInFlight = false;
  Answered();
  Advance();
}

// The header of the new start and the cut after it are confirmed, or not:
// the audio waiting in memory goes to the disk now, or is given up and the
// old start is written back over the new header.
void CALLBACK StartAnswered(DWORD error, DWORD, LPOVERLAPPED) {
  OutputFile& file = g_outputFile;
  file.headerInFlight = false;
  Answered();
  if (g_reserveHeaderError == ERROR_SUCCESS && error == ERROR_SUCCESS) {
    file.reserved = true;
    if (file.created) RemoveOnClose(false);
    file.created = false;
    for (PendingWrite* write = g_oldest; write != nullptr; write = write->next) {
      if (!write->sent && !SendAudio(write)) {
        Fail();
        break;
      }
    }
    if (file.failed) FreeUnsent();
    Advance();
    return;
  }
  FreeUnsent();
  if (!file.created) {
    const DWORD keep = static_cast<DWORD>(file.keptLength < kHeaderLength ? file.keptLength : kHeaderLength);
    SendOwn(file.keptStart, keep, 0, &StartRestored);
    if (file.keptLength < kHeaderLength && MoveTo(file.keptLength)) SetEndOfFile(file.handle);
  }
  // Told after the restore is on its way: the listener finishes the file.
  Fail();
  Advance();
}

void CALLBACK ReserveHeaderWritten(DWORD error, DWORD transferred, LPOVERLAPPED) {
  Answered();
  g_reserveHeaderError = error != ERROR_SUCCESS                ? error
                         : transferred != sizeof(g_waveHeader) ? ERROR_WRITE_FAULT
                                                               : ERROR_SUCCESS;
}

// The next step once an answer came back: a header for what is newly
// confirmed, or at the end the last header, then the close.
void Advance() {
  OutputFile& file = g_outputFile;
  if (file.handle == nullptr || file.closing || file.headerInFlight) return;
  if (!file.finishing) {
    if (file.reserved && !file.failed && file.syncedEnd > file.countedEnd) SendHeader(file.syncedEnd);
    return;
  }
  // The last header waits for the last write, which saves the disk a sync.
  if (file.waitingBytes > 0) return;
  if (!file.reserved) {
    Close(false);
    return;
  }
  if (file.failed && file.queuedEnd > file.syncedEnd && MoveTo(file.syncedEnd)) {
    // What the disk did not confirm goes, so the header describes the file.
    SetEndOfFile(file.handle);
  }
  Close(true);
}

void CALLBACK AudioWritten(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  auto* write = reinterpret_cast<PendingWrite*>(overlapped);
  OutputFile& file = g_outputFile;
  file.waitingBytes -= write->count;
  // Writes complete in the order they were handed over, so this is the
  // oldest, and what is confirmed grows from the start; after a failure
  // nothing more counts.
  g_oldest = write->next;
  if (g_oldest == nullptr) g_newest = nullptr;
  if (!file.failed) {
    if (transferred > 0) file.syncedEnd = OffsetOf(overlapped) + transferred;
    if (error != ERROR_SUCCESS || transferred != write->count) Fail();
  }
  GlobalFree(write);
  Answered();
  Advance();
}

bool SendAudio(PendingWrite* write) {
  const BYTE* copy = reinterpret_cast<const BYTE*>(write + 1);
  if (!WriteFileEx(g_outputFile.handle, copy, write->count, &write->overlapped, &AudioWritten)) return false;
  write->sent = true;
  WatchTheDisk();
  return true;
}

}  // namespace

void SetOutputFileListener(void (*listener)(OutputEvent)) { g_listener = listener; }

void PrepareHeaderTemplate() {
  std::memset(&g_waveHeader, 0, sizeof(g_waveHeader));
  std::memcpy(g_waveHeader.riffId, "RIFF", 4);
  std::memcpy(g_waveHeader.waveId, "WAVE", 4);
  std::memcpy(g_waveHeader.fmtId, "fmt ", 4);
  std::memcpy(g_waveHeader.dataId, "data", 4);
}

bool CreateOutputFile(const char* path) {
  if (std::strlen(path) >= sizeof(g_outputFile.path)) return false;
  // Read access too, to keep the start of a file that is there. Like the
  // open, asking its length and reading its start wait for the file system;
  // nothing after them does.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  g_outputFile = OutputFile{};
  g_oldest = g_newest = nullptr;
  if (g_watch != 0) KillTimer(nullptr, g_watch);
  g_watch = 0;
  g_outputFile.handle = file;
  g_outputFile.created = !existed;
  std::strcpy(g_outputFile.path, path);
  if (!existed) {
    RemoveOnClose(true);
    return true;
  }

  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  const uint64_t length = (static_cast<uint64_t>(high) << 32) | low;
  DWORD read = 0;
  const bool kept = !(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) &&
                    ReadFile(file, g_outputFile.keptStart, sizeof(g_outputFile.keptStart), &read, nullptr) &&
                    read == (length < kHeaderLength ? length : kHeaderLength);
  if (!kept) {
    // Unknown contents could not be put back after a failed start.
    CloseHandle(file);
    g_outputFile.handle = nullptr;
    return false;
  }
  g_outputFile.keptLength = length;
  return true;
}

bool ReserveHeader(const WAVEFORMATEX& format) {
  OutputFile& file = g_outputFile;
  // The header goes over the old start before the rest is cut, so that a
  // failure leaves only those bytes to put back; the disk makes no cut after
  // a failed write. A write of nothing after the cut brings the cut's answer.
  FillHeaderFor(kHeaderLength, format);
  g_reserveHeaderError = ERROR_SUCCESS;
  g_headerOverlapped = OVERLAPPED{};
  static OVERLAPPED headerWrite;
  headerWrite = OVERLAPPED{};
  if (!WriteFileEx(file.handle, &g_waveHeader, sizeof(g_waveHeader), &headerWrite, &ReserveHeaderWritten))
    return false;
  if (MoveTo(kHeaderLength)) SetEndOfFile(file.handle);
  SendOwn(&g_waveHeader, 0, kHeaderLength, &StartAnswered);
  file.format = format;
  file.queuedEnd = file.syncedEnd = file.countedEnd = kHeaderLength;
  file.waitingLimit = uint64_t{kSecondsWaitingForDisk} * format.nAvgBytesPerSec;
  return true;
}

AppendResult AppendAudio(const BYTE* bytes, DWORD count) {
  OutputFile& file = g_outputFile;
  if (file.handle == nullptr || file.failed || file.finishing) {
    file.failureTold = true;
    return AppendResult::kWriteFailed;
  }
  if (count == 0) return AppendResult::kWritten;
  const uint64_t length = file.queuedEnd;
  const uint64_t room = length < kMaxOutputFileLength ? kMaxOutputFileLength - length : 0;
  const DWORD wanted = count <= room ? count : static_cast<DWORD>(room);
  if (wanted == 0) return AppendResult::kLimitReached;
  if (file.waitingBytes + wanted > file.waitingLimit) {
    file.failureTold = true;
    return AppendResult::kBacklogFull;
  }

  auto* write = static_cast<PendingWrite*>(GlobalAlloc(GMEM_FIXED, sizeof(PendingWrite) + wanted));
  if (write == nullptr) {
    file.failureTold = true;
    return AppendResult::kWriteFailed;
  }
  *write = PendingWrite{};
  write->count = wanted;
  SetOffset(&write->overlapped, length);
  std::memcpy(write + 1, bytes, wanted);
  if (file.reserved && !SendAudio(write)) {
    GlobalFree(write);
    file.failureTold = true;
    return AppendResult::kWriteFailed;
  }
  if (g_newest != nullptr) {
    g_newest->next = write;
  } else {
    g_oldest = write;
  }
  g_newest = write;
  file.queuedEnd = length + wanted;
  file.waitingBytes += wanted;
  return wanted < count ? AppendResult::kLimitReached : AppendResult::kWritten;
}

void FinishOutputFile() {
  if (g_outputFile.handle == nullptr || g_outputFile.finishing) return;
  g_outputFile.finishing = true;
  Advance();
}

bool WaitForOutputFile(DWORD ms) {
  const DWORD start = GetTickCount();
  while (g_outputFile.handle != nullptr) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= ms) return false;
    SleepEx(ms - spent, TRUE);
  }
  return true;
}

void CloseOutputFile() { FinishOutputFile(); }
