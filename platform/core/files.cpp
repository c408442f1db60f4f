// Files over POSIX descriptors.
//
// Implements: CreateFileA (GENERIC_READ/GENERIC_WRITE; share mode 0 as an
// exclusive lock, any FILE_SHARE_* flag as a shared one; CREATE_NEW,
// CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING; after
// CREATE_ALWAYS and OPEN_ALWAYS, ERROR_ALREADY_EXISTS tells that the file was
// there), WriteFile, ReadFile, SetFilePointer with 64-bit moves, GetFileSize,
// SetEndOfFile, FlushFileBuffers (the data, as fdatasync), DeleteFileA,
// CloseHandle; WriteFileEx on a handle opened with FILE_FLAG_OVERLAPPED, at
// the request's offset, served by the disk's thread (overlapped_io.h); with
// FILE_FLAG_WRITE_THROUGH such a write completes only once fdatasync has
// confirmed it.
// Leaves out: ReadFileEx and overlapped ReadFile/WriteFile (a plain WriteFile
// or ReadFile on an overlapped handle works at the file pointer, and is not
// written through: the program's synchronous writes never wait for a sync),
// security attributes, templates, attributes and other flags (ignored), and
// checking one sharing handle's access against another's share flags.
// CloseHandle with writes still outstanding lets them finish; the descriptor
// closes after the last. The locks are advisory, so they only keep out programs that
// lock too; two creates in this process do conflict, since each has its own
// open file description.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/core/errno_to_error.h"
#include "platform/core/handles.h"
#include "platform/core/overlapped_io.h"
#include "platform/core/posix_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/test_hooks.h"

namespace platform {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct OpenFile {
  std::shared_ptr<UniqueFd> fd;  // shared with the overlapped writes in flight
  bool canRead;
  bool canWrite;
  bool overlapped;
  bool writeThrough;
};

// Handle values come from the layer's one counter: never handed out twice,
// and never equal to a handle of another kind.
struct FileTable {
  std::unordered_map<uintptr_t, OpenFile> files;
};

FileTable& Files() {
  static FileTable& table = *new FileTable;
  return table;
}

void ForgetFiles() { Files().files.clear(); }
ResetHook resetFiles{&ForgetFiles};

OpenFile* Lookup(HANDLE handle) {
  auto& files = Files().files;
  auto it = files.find(reinterpret_cast<uintptr_t>(handle));
  return it == files.end() ? nullptr : &it->second;
}

// A write past RLIMIT_FSIZE must fail with EFBIG instead of killing the
// process, so that the caller hears about it through WriteFile.
void IgnoreFileSizeSignal() {
  static const bool ignored = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

bool ParentFolderExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st = {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The checks that WriteFile, WriteFileEx and ReadFile share; ERROR_SUCCESS
// when the transfer may go ahead. `requestFits`: the call's request suits the
// handle (none for a plain transfer; a request, its routine and a handle
// opened for them for an overlapped one).
DWORD CheckTransfer(const OpenFile* open, const void* buffer, DWORD count, bool requestFits, bool write) {
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if (!requestFits || (buffer == nullptr && count > 0)) return ERROR_INVALID_PARAMETER;
  if (!(write ? open->canWrite : open->canRead)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Opens with O_EXCL first when the file may be created, so that the caller
// learns whether it was there and a create that fails later can take back
// only a file it made.
int OpenReporting(const char* path, int flags, bool mayCreate, bool* created) {
  *created = false;
  if (!mayCreate) return ::open(path, flags, 0666);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path, flags, 0666);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens, or a link to nothing: try again.
  }
  return ::open(path, flags | O_CREAT, 0666);
}

// Removes the file a failed create made, so that the failure leaves nothing.
class CreatedFile {
 public:
  CreatedFile(const char* path, bool created) : path_(path), created_(created) {}
  ~CreatedFile() {
    if (created_) ::unlink(path_);
  }
  void Keep() { created_ = false; }
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;

 private:
  const char* path_;
  bool created_;
};

}  // namespace
}  // namespace platform

using platform::Files;
using platform::Lookup;
using platform::OpenFile;
using platform::UniqueFd;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  platform::IgnoreFileSizeSignal();
  if (fileName == nullptr || fileName[0] == '\0') return platform::Fail(ERROR_PATH_NOT_FOUND);
  if ((desiredAccess & ~DWORD(GENERIC_READ | GENERIC_WRITE)) != 0 ||
      (shareMode & ~DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)) != 0) {
    return platform::Fail(ERROR_INVALID_PARAMETER);
  }
  const bool canRead = (desiredAccess & GENERIC_READ) != 0;
  const bool canWrite = (desiredAccess & GENERIC_WRITE) != 0;

  int create = 0;
  bool truncate = false;
  bool mayCreate = false;  // and report whether the file was there
  switch (creationDisposition) {
    case CREATE_NEW:
      create = O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      mayCreate = true;
      truncate = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      mayCreate = true;
      break;
    case TRUNCATE_EXISTING:
      if (!canWrite) return platform::Fail(ERROR_INVALID_PARAMETER);
      truncate = true;
      break;
    default:
      return platform::Fail(ERROR_INVALID_PARAMETER);
  }

  // Cutting the file needs a writable descriptor even when the caller only
  // asked to read; the handle still refuses writes.
  const bool writable = canWrite || truncate;
  int access = canRead && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY;
  // Opening without O_TRUNC, and without blocking on a FIFO, so that a
  // create that then loses the lock leaves the file as it was.
  bool created = false;
  int fd = platform::OpenReporting(fileName, access | create | O_CLOEXEC | O_NONBLOCK, mayCreate, &created);
  if (creationDisposition == CREATE_NEW) created = fd >= 0;
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      bool fileMissing = create == 0 && !mayCreate && platform::ParentFolderExists(fileName);
      return platform::Fail(fileMissing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    return platform::Fail(platform::ErrorFromErrno(err));
  }
  UniqueFd owned(fd);
  platform::CreatedFile madeHere(fileName, created);

  struct stat st = {};
  if (::fstat(fd, &st) != 0) return platform::Fail(platform::ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return platform::Fail(ERROR_ACCESS_DENIED);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return platform::Fail(platform::ErrorFromErrno(errno));
  }

  const int lock = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int locked;
  do {
    locked = ::flock(fd, lock);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return platform::Fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : platform::ErrorFromErrno(errno));
  }
  if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    return platform::Fail(platform::ErrorFromErrno(errno));
  }

  uintptr_t id = platform::NextHandleValue();
  Files().files.emplace(id, OpenFile{std::make_shared<UniqueFd>(std::move(owned)), canRead, canWrite,
                                     (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                     (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0});
  madeHere.Keep();
  SetLastError(mayCreate && !created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(id);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  DWORD done = 0;
  if (bytesWritten != nullptr) *bytesWritten = 0;
  OpenFile* open = Lookup(file);
  DWORD error = platform::CheckTransfer(open, buffer, bytesToWrite, overlapped == nullptr, true);
  if (error == ERROR_SUCCESS && platform::hooks::TheHooks().recordingFiles) {
    const off_t at = ::lseek(open->fd->get(), 0, SEEK_CUR);
    platform::hooks::NoteFileOperation(platform::hooks::FileOperation::Kind::kWrite,
                                       static_cast<uint64_t>(at < 0 ? 0 : at), bytesToWrite);
  }
  if (error == ERROR_SUCCESS)
    error = platform::WriteAll(open->fd->get(), buffer, bytesToWrite, std::nullopt, &done);
  if (bytesWritten != nullptr) *bytesWritten = done;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  OpenFile* open = Lookup(file);
  const bool requestFits =
      open != nullptr && open->overlapped && overlapped != nullptr && completion != nullptr;
  const DWORD error = platform::CheckTransfer(open, buffer, bytesToWrite, requestFits, true);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  platform::io::Write write;
  write.fd = open->fd->get();
  write.keepOpen = open->fd;
  write.data = buffer;
  write.count = bytesToWrite;
  write.offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  write.writeThrough = open->writeThrough;
  write.overlapped = overlapped;
  write.routine = completion;
  platform::io::Submit(std::move(write));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  DWORD done = 0;
  if (bytesRead != nullptr) *bytesRead = 0;
  OpenFile* open = Lookup(file);
  DWORD error = platform::CheckTransfer(open, buffer, bytesToRead, overlapped == nullptr, false);
  auto* bytes = static_cast<char*>(buffer);
  while (error == ERROR_SUCCESS && done < bytesToRead) {
    ssize_t n = ::read(open->fd->get(), bytes + done, bytesToRead - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
    } else if (n == 0) {
      break;  // end of file: a short read, not a failure
    } else if (errno != EINTR) {
      error = errno == EIO ? ERROR_READ_FAULT : platform::ErrorFromErrno(errno);
    }
  }
  if (bytesRead != nullptr) *bytesRead = done;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  OpenFile* open = Lookup(file);
  if (open == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value; with one, the
  // two halves make a signed 64-bit value.
  int64_t offset = distanceHigh == nullptr
                       ? int64_t{distance}
                       : static_cast<int64_t>((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance));
  int fd = open->fd->get();
  int64_t base = 0;
  if (moveMethod == FILE_CURRENT) {
    base = ::lseek(fd, 0, SEEK_CUR);
  } else if (moveMethod == FILE_END) {
    struct stat st = {};
    base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  } else if (moveMethod != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    SetLastError(offset < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + offset;
  if (distanceHigh == nullptr && target > int64_t{UINT32_MAX}) {
    // The caller could not be told where it ended up.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(fd, target, SEEK_SET) < 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(uint64_t(target) >> 32);
  // A low part of 0xFFFFFFFF is a valid answer; the cleared error tells it
  // apart from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  OpenFile* open = Lookup(file);
  struct stat st = {};
  if (open == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (::fstat(open->fd->get(), &st) != 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
  OpenFile* open = Lookup(file);
  if (open == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!open->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const off_t at = ::lseek(open->fd->get(), 0, SEEK_CUR);
  int cut = at < 0 ? -1 : 0;
  if (cut == 0) {
    do {
      cut = ::ftruncate(open->fd->get(), at);
    } while (cut != 0 && errno == EINTR);
  }
  if (cut != 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  platform::hooks::NoteFileOperation(platform::hooks::FileOperation::Kind::kTruncate,
                                     static_cast<uint64_t>(at), 0);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  OpenFile* open = Lookup(file);
  if (open == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (const DWORD error = platform::SyncData(open->fd->get()); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  platform::hooks::NoteFileOperation(platform::hooks::FileOperation::Kind::kSync, 0, 0);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat st = {};
  if (::lstat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(fileName) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      SetLastError(platform::ParentFolderExists(fileName) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(platform::ErrorFromErrno(err));
    }
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  auto& files = Files().files;
  auto it = files.find(reinterpret_cast<uintptr_t>(object));
  if (it == files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Closing the descriptor also drops its lock. The handle is gone even when
  // close reports a late write error. Writes still in flight hold the
  // descriptor, and the last of them closes it.
  std::shared_ptr<UniqueFd> shared = std::move(it->second.fd);
  files.erase(it);
  if (shared.use_count() > 1) return TRUE;
  int fd = shared->release();
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
