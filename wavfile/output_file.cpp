#include "wavfile/output_file.h"

#include <bit>
#include <cstddef>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the header record is written as it lies in memory");

OutputFile g_outputFile;

namespace {

constexpr uint64_t kHeaderLength = sizeof(WaveFileHeader);

// Also the buffer of the header write in flight, of which there is at most one.
WaveFileHeader g_waveHeader;
OVERLAPPED g_headerOverlapped;
uint64_t g_headerCounts = 0;  // what the header in flight counts

void (*g_listener)(OutputEvent) = nullptr;

// One write of audio and its copy of the bytes, which follow it in the block.
struct PendingWrite {
  OVERLAPPED overlapped;  // first, so the completion's pointer is the record's
  DWORD count;
};

void Tell(OutputEvent event) {
  if (g_listener != nullptr) g_listener(event);
}

void Fail() {
  if (g_outputFile.failed) return;
  g_outputFile.failed = true;
  Tell(OutputEvent::kFailed);
}

void SetOffset(OVERLAPPED* overlapped, uint64_t offset) {
  overlapped->Offset = static_cast<DWORD>(offset);
  overlapped->OffsetHigh = static_cast<DWORD>(offset >> 32);
}

// The position after the move, or false. A whole 64-bit position can have a
// low part equal to INVALID_SET_FILE_POINTER, so the error decides.
bool MoveToEnd(uint64_t* length) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(g_outputFile.handle, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *length = (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  return true;
}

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

// Writes the header for a file of `length` bytes over the start of the file
// and leaves the position at the end.
bool WriteHeaderFor(uint64_t length, const WAVEFORMATEX& format) {
  FillHeaderFor(length, format);
  if (SetFilePointer(g_outputFile.handle, 0, nullptr, FILE_BEGIN) != 0) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(g_outputFile.handle, &g_waveHeader, sizeof(g_waveHeader), &written, nullptr);
  uint64_t end = 0;
  return MoveToEnd(&end) && ok && written == sizeof(g_waveHeader);
}

void Advance();

void CALLBACK HeaderWritten(DWORD error, DWORD transferred, LPOVERLAPPED) {
  g_outputFile.headerInFlight = false;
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
  g_headerOverlapped = OVERLAPPED{};
  if (WriteFileEx(g_outputFile.handle, &g_waveHeader, sizeof(g_waveHeader), &g_headerOverlapped,
                  &HeaderWritten)) {
    g_outputFile.headerInFlight = true;
  } else {
    Fail();
  }
}

void Close() {
  CloseHandle(g_outputFile.handle);
  g_outputFile.handle = nullptr;
  Tell(OutputEvent::kClosed);
}

// The next step once an answer came back: a header for what is newly
// confirmed, or at the end the last header, then the close.
void Advance() {
  OutputFile& file = g_outputFile;
  if (file.handle == nullptr || file.headerInFlight) return;
  // Once finishing, the last header waits for the last write instead, which
  // saves the disk a sync on the way out.
  if (file.finishing && file.waitingBytes > 0) return;
  if (!file.finishing) {
    if (!file.failed && file.syncedEnd > file.countedEnd) SendHeader(file.syncedEnd);
    return;
  }
  if (!file.lastHeaderSent) {
    file.lastHeaderSent = true;
    uint64_t length = 0;
    if (file.failed && MoveToEnd(&length) && length > file.syncedEnd && MoveTo(file.syncedEnd)) {
      // What the disk did not confirm goes, so the header describes the file.
      SetEndOfFile(file.handle);
    }
    SendHeader(file.syncedEnd);
    if (file.headerInFlight) return;
  }
  Close();
}

void CALLBACK AudioWritten(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  auto* write = reinterpret_cast<PendingWrite*>(overlapped);
  OutputFile& file = g_outputFile;
  file.waitingBytes -= write->count;
  // Writes complete in the order they were handed over, so what is
  // confirmed grows from the start; after a failure nothing more counts.
  if (!file.failed) {
    const uint64_t offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    if (transferred > 0) file.syncedEnd = offset + transferred;
    if (error != ERROR_SUCCESS || transferred != write->count) Fail();
  }
  GlobalFree(write);
  Advance();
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
  // Read access too, to keep the start of a file that is there.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  g_outputFile = OutputFile{};
  g_outputFile.handle = file;
  g_outputFile.created = !existed;
  std::strcpy(g_outputFile.path, path);
  if (!existed) return true;

  uint64_t length = 0;
  DWORD read = 0;
  const bool kept = MoveToEnd(&length) && SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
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
  // The header goes over the old start before the rest is cut, so that a
  // failure leaves only those bytes to put back.
  if (WriteHeaderFor(kHeaderLength, format) &&
      SetFilePointer(g_outputFile.handle, kHeaderLength, nullptr, FILE_BEGIN) == kHeaderLength &&
      SetEndOfFile(g_outputFile.handle)) {
    OutputFile& file = g_outputFile;
    file.created = false;
    file.format = format;
    file.queuedEnd = file.syncedEnd = file.countedEnd = kHeaderLength;
    file.waitingLimit = uint64_t{kSecondsWaitingForDisk} * format.nAvgBytesPerSec;
    return true;
  }
  if (!g_outputFile.created) {
    const DWORD keep =
        static_cast<DWORD>(g_outputFile.keptLength < kHeaderLength ? g_outputFile.keptLength : kHeaderLength);
    DWORD written = 0;
    if (SetFilePointer(g_outputFile.handle, 0, nullptr, FILE_BEGIN) == 0) {
      WriteFile(g_outputFile.handle, g_outputFile.keptStart, keep, &written, nullptr);
    }
    if (g_outputFile.keptLength < kHeaderLength &&
        SetFilePointer(g_outputFile.handle, static_cast<LONG>(g_outputFile.keptLength), nullptr,
                       FILE_BEGIN) == g_outputFile.keptLength) {
      SetEndOfFile(g_outputFile.handle);
    }
  }
  return false;
}

AppendResult AppendAudio(const BYTE* bytes, DWORD count) {
  OutputFile& file = g_outputFile;
  if (file.handle == nullptr || file.failed || file.finishing) return AppendResult::kWriteFailed;
  if (count == 0) return AppendResult::kWritten;
  // The file's length counts too: it is what the header must describe.
  uint64_t length = 0;
  if (!MoveToEnd(&length)) return AppendResult::kWriteFailed;
  if (length < file.queuedEnd) length = file.queuedEnd;
  const uint64_t room = length < kMaxOutputFileLength ? kMaxOutputFileLength - length : 0;
  const DWORD wanted = count <= room ? count : static_cast<DWORD>(room);
  if (wanted == 0) return AppendResult::kLimitReached;
  if (file.waitingBytes + wanted > file.waitingLimit) return AppendResult::kBacklogFull;

  auto* write = static_cast<PendingWrite*>(GlobalAlloc(GMEM_FIXED, sizeof(PendingWrite) + wanted));
  if (write == nullptr) return AppendResult::kWriteFailed;
  *write = PendingWrite{};
  write->count = wanted;
  SetOffset(&write->overlapped, length);
  BYTE* copy = reinterpret_cast<BYTE*>(write + 1);
  std::memcpy(copy, bytes, wanted);
  if (!WriteFileEx(file.handle, copy, wanted, &write->overlapped, &AudioWritten)) {
    GlobalFree(write);
    return AppendResult::kWriteFailed;
  }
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

void CloseOutputFile() {
  CloseHandle(g_outputFile.handle);
  g_outputFile.handle = nullptr;
  if (g_outputFile.created) DeleteFileA(g_outputFile.path);
  g_outputFile.created = false;
}
