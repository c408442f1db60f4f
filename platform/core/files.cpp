// Files over POSIX descriptors.
//
// Implements: CreateFileA (GENERIC_READ/GENERIC_WRITE; share mode 0 as an
// exclusive lock, any FILE_SHARE_* flag as a shared one; CREATE_NEW,
// CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING; after
// CREATE_ALWAYS and OPEN_ALWAYS, ERROR_ALREADY_EXISTS tells that the file was
// there), WriteFile, ReadFile, SetFilePointer with 64-bit moves, GetFileSize,
// SetEndOfFile, FlushFileBuffers (the data, as fdatasync), DeleteFileA,
// SetFileInformationByHandle with FileDispositionInfo (the file is removed
// when this handle closes, whatever other handles there are), CloseHandle; WriteFileEx on a handle opened
// with FILE_FLAG_OVERLAPPED, at the request's offset, served by the disk's thread (overlapped_io.h); with
// FILE_FLAG_WRITE_THROUGH such a write completes only once fdatasync has
// confirmed it.
// Leaves out: ReadFileEx and overlapped ReadFile/WriteFile (a plain WriteFile
// or ReadFile on an overlapped handle works at the file pointer, and is not
// written through: the program's synchronous writes never wait for a sync),
// security attributes, templates, attributes and other flags (ignored), and
// checking one sharing handle's access against another's share flags.
// On an overlapped handle nothing after the open asks the file system on the
// caller's thread but ReadFile, WriteFile, GetFileSize, FlushFileBuffers and
// a move to FILE_END: the file pointer is kept in the handle, and
// SetEndOfFile and CloseHandle go to the disk's thread behind the handle's
// writes. Such a SetEndOfFile answers TRUE at once; if the cut then fails,
// the handle's next overlapped write completes with its error instead of
// being made. CloseHandle lets the writes still outstanding finish; their
// routines still run. A new file created for overlapped written-through
// writes has its folder synced once, on the disk's thread; if that fails,
// every request after it fails. A cut refused for a file that already has
// the length asked is taken as done. The disk's thread is started by the
// first overlapped open, which fails when it cannot be.
// The locks are advisory, so they only keep out programs that lock too; two
// creates in this process do conflict, since each has its own open file
// description. Every call to the file system goes through posix_io.h.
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
#include <utility>

#include "platform/core/errno_to_error.h"
#include "platform/core/handles.h"
#include "platform/core/overlapped_io.h"
#include "platform/core/posix_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/test_hooks.h"

namespace platform {
namespace {

struct OpenFile {
  std::shared_ptr<io::DiskFile> disk;  // shared with the overlapped requests in flight
  bool canRead;
  bool canWrite;
  bool overlapped;
  bool writeThrough;
  // An overlapped handle keeps its file pointer here rather than in the
  // kernel, so that moving it asks nothing of the file system.
  uint64_t position = 0;
  std::string path;
  bool deleteOnClose = false;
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
  if (!mayCreate) return posix::Open(path, flags, 0666);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = posix::Open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = posix::Open(path, flags, 0666);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens, or a link to nothing: try again.
  }
  return posix::Open(path, flags | O_CREAT, 0666);
}

// Removes the file a failed create made, so that the failure leaves nothing.
class CreatedFile {
 public:
  CreatedFile(const char* path, bool created) : path_(path), created_(created) {}
  ~CreatedFile() {
    if (created_) posix::Unlink(path_);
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
namespace posix = platform::posix;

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
  const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  // The disk's thread first: a handle that could not be served is refused
  // before anything happens to the file.
  if (DWORD error = ERROR_SUCCESS; overlapped && !platform::io::StartDisk(&error))
    return platform::Fail(error);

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
  // Owns the descriptor from here: a failure below closes it.
  auto disk = std::make_shared<platform::io::DiskFile>(fd);
  platform::CreatedFile madeHere(fileName, created);

  struct stat st = {};
  if (posix::Fstat(fd, &st) != 0) return platform::Fail(platform::ErrorFromErrno(errno));
  disk->regularFile = S_ISREG(st.st_mode);
  if (S_ISDIR(st.st_mode)) return platform::Fail(ERROR_ACCESS_DENIED);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return platform::Fail(platform::ErrorFromErrno(errno));
  }

  const int lock = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int locked;
  do {
    locked = posix::Flock(fd, lock);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return platform::Fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : platform::ErrorFromErrno(errno));
  }
  if (truncate && S_ISREG(st.st_mode)) {
    if (const DWORD error = posix::Cut(fd, 0); error != ERROR_SUCCESS) return platform::Fail(error);
  }

  const bool writeThrough = (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0;
  if (created && overlapped && writeThrough) {
    // The new name is made durable once, off the loop's thread; if that
    // fails, so does every request after it.
    platform::io::Request sync;
    sync.kind = platform::io::Request::Kind::kSyncFolder;
    sync.file = disk;
    sync.path = fileName;
    platform::io::Submit(std::move(sync));
  }
  uintptr_t id = platform::NextHandleValue();
  Files().files.emplace(id,
                        OpenFile{std::move(disk), canRead, canWrite, overlapped, writeThrough, 0, fileName});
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
    const off_t at =
        open->overlapped ? static_cast<off_t>(open->position) : ::lseek(open->disk->fd, 0, SEEK_CUR);
    platform::hooks::NoteFileOperation(platform::hooks::FileOperation::Kind::kWrite,
                                       static_cast<uint64_t>(at < 0 ? 0 : at), bytesToWrite);
  }
  if (error == ERROR_SUCCESS) {
    std::optional<uint64_t> at;
    if (open->overlapped) at = open->position;
    error = posix::WriteAll(open->disk->fd, buffer, bytesToWrite, at, &done);
    if (open->overlapped) open->position += done;
  }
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
  platform::io::Request write;
  write.kind = platform::io::Request::Kind::kWrite;
  write.file = open->disk;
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
    ssize_t n = open->overlapped ? posix::Pread(open->disk->fd, bytes + done, bytesToRead - done,
                                                static_cast<off_t>(open->position))
                                 : posix::Read(open->disk->fd, bytes + done, bytesToRead - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      if (open->overlapped) open->position += static_cast<uint64_t>(n);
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
  int fd = open->disk->fd;
  int64_t base = 0;
  if (moveMethod == FILE_CURRENT) {
    base = open->overlapped ? static_cast<int64_t>(open->position) : ::lseek(fd, 0, SEEK_CUR);
  } else if (moveMethod == FILE_END) {
    struct stat st = {};
    base = posix::Fstat(fd, &st) == 0 ? st.st_size : -1;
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
  if (open->overlapped) {
    open->position = static_cast<uint64_t>(target);
  } else if (::lseek(fd, target, SEEK_SET) < 0) {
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
  if (posix::Fstat(open->disk->fd, &st) != 0) {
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
  if (open->overlapped) {
    // Behind the handle's writes, on the disk's thread; a cut that fails
    // fails the handle's next overlapped write with its error.
    platform::io::Request cut;
    cut.kind = platform::io::Request::Kind::kCut;
    cut.file = open->disk;
    cut.writeThrough = open->writeThrough;
    cut.offset = open->position;
    platform::io::Submit(std::move(cut));
    return TRUE;
  }
  const off_t at = ::lseek(open->disk->fd, 0, SEEK_CUR);
  if (at < 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  if (const DWORD error = posix::Cut(open->disk->fd, static_cast<uint64_t>(at)); error != ERROR_SUCCESS) {
    SetLastError(error);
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
  if (const DWORD error = posix::SyncData(open->disk->fd, open->disk->regularFile); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  platform::hooks::NoteFileOperation(platform::hooks::FileOperation::Kind::kSync, 0, 0);
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size) {
  OpenFile* open = Lookup(file);
  if (open == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (infoClass != FileDispositionInfo || info == nullptr || size < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!open->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only noted: the removal comes with the close (on the disk's thread for an
  // overlapped handle), so setting or clearing it asks nothing of the disk.
  open->deleteOnClose = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0;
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
  if (posix::Unlink(fileName) != 0) {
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
  // close reports a late write error. An overlapped handle's descriptor is
  // closed by the disk's thread, after every request submitted before.
  OpenFile open = std::move(it->second);
  files.erase(it);
  if (open.overlapped) {
    platform::io::Request close;
    close.kind = platform::io::Request::Kind::kClose;
    close.file = std::move(open.disk);
    if (open.deleteOnClose) close.path = open.path;
    platform::io::Submit(std::move(close));
    return TRUE;
  }
  const int fd = std::exchange(open.disk->fd, -1);
  const int closed = posix::Close(fd);
  const int closeError = errno;
  if (open.deleteOnClose) posix::Unlink(open.path.c_str());
  errno = closeError;
  if (closed != 0 && errno != EINTR) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
