// The requests the file layer hands its disk, and the hand-back of their
// results, for files.cpp, the queue and SleepEx. Not for application code.
//
// A request is a write, a cut, a folder sync or a close. They run on the
// layer's one disk thread (disk_thread.cpp), in batches and in the order
// submitted; a file's write-through changes in a batch are covered by one
// fdatasync (a group commit). Each finished write goes back to the loop's
// thread as a thread message that DispatchMessageA turns into a call of its
// completion routine, in the order submitted, so the application never sees
// a second thread. Once the loop's thread holds an open file, nothing on it
// touches the file system again: a cut and the close go to the disk too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/test_hooks.h"
#include "platform/win32.h"

namespace platform::io {

// One open descriptor, shared by its handle and the requests in flight for
// it. The loop's thread makes it and drops it; the disk thread only uses it
// while it holds a batch, and the hand-over of the batch orders the two.
struct DiskFile {
  explicit DiskFile(int descriptor) : fd(descriptor) {}
  ~DiskFile();  // closes a descriptor no close request took (a test's reset)
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  int fd;
  bool regularFile = true;  // fdatasync's EINVAL is a failure for a regular file
  // The disk thread's: a folder sync that failed fails every later request;
  // a cut that failed fails the next write.
  DWORD failure = ERROR_SUCCESS;
  DWORD cutFailure = ERROR_SUCCESS;
};

struct Request {
  enum class Kind { kWrite, kCut, kSyncFolder, kClose };
  Kind kind = Kind::kWrite;
  std::shared_ptr<DiskFile> file;
  bool writeThrough = false;  // a write or cut is confirmed only once fdatasync is
  // Writes: the bytes and where they go. Cuts: the new length.
  const void* data = nullptr;
  DWORD count = 0;
  uint64_t offset = 0;
  // Folder syncs: the new file, whose folder is synced. Closes: the file to
  // remove once closed, or empty.
  std::string path;
  // Writes only: whom to tell, through the queue.
  LPOVERLAPPED overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  // Filled in by the disk thread.
  DWORD error = ERROR_SUCCESS;
  DWORD transferred = 0;
};

// What the disk takes at once, and gives back whole, with its results and
// the file references its requests held.
struct Batch {
  std::vector<Request> requests;
  std::vector<hooks::FileOperation> operations;  // what it did, for a test's record
};

// Starts the disk thread unless it runs already. False, with the Win32
// error, when no thread can be made; nothing has been asked of the disk then.
bool StartDisk(DWORD* error);

// Queues a request; it goes to the disk at the next retrieval once the disk
// is free and the routines of its last batch have run, so that what they
// submit (a header for what was just confirmed) goes with the next batch.
void Submit(Request request);

// Loop thread: hands the disk its next batch, and posts the completions of
// a batch that has finished, oldest first.
void Collect();

// The thread message that carries a completion, and its dispatch.
inline constexpr UINT kCompletionMessage = WM_USER - 1;
void RunCompletion(const MSG& message);

// Writes submitted whose routines have not yet run.
size_t Outstanding();

// The virtual disk only: when the batch it is writing completes, or now when
// requests wait for it.
std::optional<uint64_t> NextDue();

// Waits until a batch finishes or `ms` have passed: really on the real
// disk, on the virtual clock on the virtual one.
void WaitForFinished(uint32_t ms);

// True on the disk thread, for a test's check that the loop's thread never
// touches the file system while a file is open.
bool OnDiskThread();

}  // namespace platform::io
