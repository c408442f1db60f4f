#include "wavfile/output_file.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the header record is written as it lies in memory");

OutputFile g_outputFile;
WaveFileHeader g_waveHeader;

namespace {

constexpr uint64_t kHeaderLength = sizeof(WaveFileHeader);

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

// Writes the header for a file of `length` bytes over the start of the file
// and leaves the position at the end.
bool WriteHeaderFor(uint64_t length, const WAVEFORMATEX& format) {
  if (length < kHeaderLength) length = kHeaderLength;
  if (length > kMaxOutputFileLength) length = kMaxOutputFileLength;
  g_waveHeader.riffSize = static_cast<DWORD>(length - 8);
  g_waveHeader.fmtSize = 16;
  static_assert(sizeof(format) >= sizeof(g_waveHeader.format));
  std::memcpy(g_waveHeader.format, &format, sizeof(g_waveHeader.format));
  g_waveHeader.dataSize = static_cast<DWORD>(length - kHeaderLength);

  if (SetFilePointer(g_outputFile.handle, 0, nullptr, FILE_BEGIN) != 0) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(g_outputFile.handle, &g_waveHeader, sizeof(g_waveHeader), &written, nullptr);
  uint64_t end = 0;
  return MoveToEnd(&end) && ok && written == sizeof(g_waveHeader);
}

}  // namespace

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
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  g_outputFile.handle = file;
  g_outputFile.created = !existed;
  std::strcpy(g_outputFile.path, path);
  g_outputFile.keptLength = 0;
  std::memset(g_outputFile.keptStart, 0, sizeof(g_outputFile.keptStart));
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
    g_outputFile.created = false;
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

AppendResult AppendAudio(const BYTE* bytes, DWORD count, const WAVEFORMATEX& format) {
  if (count == 0) return AppendResult::kWritten;
  // The end is asked for each time rather than remembered: the file's length
  // is what the header must describe.
  uint64_t length = 0;
  if (!MoveToEnd(&length)) return AppendResult::kWriteFailed;
  const uint64_t room = length < kMaxOutputFileLength ? kMaxOutputFileLength - length : 0;
  const DWORD wanted = count <= room ? count : static_cast<DWORD>(room);

  DWORD written = 0;
  const BOOL ok = wanted == 0 || WriteFile(g_outputFile.handle, bytes, wanted, &written, nullptr);
  // The audio must be on the disk before a header that counts it: a crash
  // between the two would otherwise leave a header over bytes never stored.
  const bool synced = written == 0 || FlushFileBuffers(g_outputFile.handle);
  const bool headerOk = synced && WriteHeaderFor(length + written, format);
  if (!ok || written != wanted || !synced || !headerOk) return AppendResult::kWriteFailed;
  return wanted < count ? AppendResult::kLimitReached : AppendResult::kWritten;
}

void FinalizeOutputFile(const WAVEFORMATEX& format) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(g_outputFile.handle, &high);
  // Should the length be unknown, the header written after the last append
  // already describes the file.
  if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR) {
    WriteHeaderFor((static_cast<uint64_t>(high) << 32) | low, format);
  }
  CloseHandle(g_outputFile.handle);
  g_outputFile.handle = nullptr;
}

void CloseOutputFile() {
  CloseHandle(g_outputFile.handle);
  g_outputFile.handle = nullptr;
  if (g_outputFile.created) DeleteFileA(g_outputFile.path);
  g_outputFile.created = false;
}
