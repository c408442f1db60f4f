// What the disk thread does with a batch: its requests in the order
// submitted (but for the writes reordered below), then one fdatasync per
// file with written-through changes. The results go back in the order
// submitted all the same. A failed sync confirms none of the file's changes
// since its last sync; a cut never runs after a write of its file in the
// same batch failed, so that a file whose new start could not be written
// keeps the rest of what it held.
// A cut that fails is told by the file's next write, which fails with its
// error instead of running (a write of no bytes serves to ask).
#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "platform/core/disk.h"
#include "platform/core/errno_to_error.h"
#include "platform/core/posix_io.h"

namespace platform::io {
namespace {

using Operation = hooks::FileOperation;

// A file with changes that wait for their sync, and the writes among them.
struct Unsynced {
  DiskFile* file;
  std::vector<Request*> writes;  // since the file's last sync
  std::vector<Request*> all;     // in this batch
  bool needsSync = false;        // written-through changes since the last sync
  bool writeFailed = false;
};

Unsynced& EntryFor(std::vector<Unsynced>& files, DiskFile* file) {
  auto it = std::find_if(files.begin(), files.end(), [&](const Unsynced& u) { return u.file == file; });
  if (it != files.end()) return *it;
  files.push_back(Unsynced{file, {}, {}});
  return files.back();
}

void Sync(Unsynced& entry, Batch& batch) {
  if (entry.file->fd < 0 || !entry.needsSync) return;
  entry.needsSync = false;
  const DWORD error = posix::SyncData(entry.file->fd, entry.file->regularFile);
  if (error == ERROR_SUCCESS) {
    batch.operations.push_back({Operation::Kind::kSync, 0, 0});
  } else {
    for (Request* write : entry.writes) {
      if (write->error == ERROR_SUCCESS) write->error = error;
      write->transferred = 0;
    }
  }
  entry.writes.clear();
}

// The order the requests are made in: as submitted, except that within a run
// of writes with no cut or close between them a file's lower offsets go
// first, unless two of them overlap. So a header written over the start goes
// before the audio submitted ahead of it, and a batch that stalls in its
// audio or its sync has already written the header for what was confirmed.
std::vector<Request*> OrderOfWork(std::vector<Request>& requests) {
  std::vector<Request*> order;
  for (Request& request : requests) order.push_back(&request);
  const auto before = [](const Request* a, const Request* b) {
    return a->file != b->file ? std::less<>()(a->file.get(), b->file.get()) : a->offset < b->offset;
  };
  for (auto first = order.begin(); first != order.end();) {
    if ((*first)->kind != Request::Kind::kWrite) {
      ++first;
      continue;
    }
    auto end =
        std::find_if(first, order.end(), [](const Request* r) { return r->kind != Request::Kind::kWrite; });
    const std::vector<Request*> submitted(first, end);
    std::stable_sort(first, end, before);
    for (auto it = first; it + 1 < end; ++it) {
      const Request& a = **it;
      const Request& b = **(it + 1);
      if (a.file == b.file && a.offset + a.count > b.offset) {
        std::copy(submitted.begin(), submitted.end(), first);
        break;
      }
    }
    first = end;
  }
  return order;
}

}  // namespace

void RunBatch(Batch& batch) {
  std::vector<Unsynced> unsynced;
  // The vector of requests does not change below, so pointers into it stay.
  for (Request* made : OrderOfWork(batch.requests)) {
    Request& request = *made;
    DiskFile& file = *request.file;
    Unsynced& entry = EntryFor(unsynced, &file);
    switch (request.kind) {
      case Request::Kind::kWrite:
        if (file.failure != ERROR_SUCCESS || file.cutFailure != ERROR_SUCCESS) {
          request.error = file.failure != ERROR_SUCCESS ? file.failure : file.cutFailure;
          file.cutFailure = ERROR_SUCCESS;
          entry.writeFailed = true;
          break;
        }
        batch.operations.push_back({Operation::Kind::kWrite, request.offset, request.count});
        request.error =
            posix::WriteAll(file.fd, request.data, request.count, request.offset, &request.transferred);
        if (request.error != ERROR_SUCCESS) entry.writeFailed = true;
        if (request.writeThrough) {
          entry.writes.push_back(&request);
          entry.needsSync = true;
        }
        entry.all.push_back(&request);
        break;
      case Request::Kind::kCut:
        if (file.failure != ERROR_SUCCESS || entry.writeFailed) break;
        if (const DWORD error = posix::Cut(file.fd, request.offset); error == ERROR_SUCCESS) {
          batch.operations.push_back({Operation::Kind::kTruncate, request.offset, 0});
          entry.needsSync = entry.needsSync || request.writeThrough;
        } else {
          // Told through the next write of the file, which fails with it.
          entry.writeFailed = true;
          file.cutFailure = error;
        }
        break;
      case Request::Kind::kSyncFolder:
        if (const DWORD error = posix::SyncFolderOf(request.path.c_str()); error != ERROR_SUCCESS)
          file.failure = error;
        break;
      case Request::Kind::kClose:
        // What the file's writes wait for is done before the descriptor goes;
        // a close that reports a late write error fails them too.
        Sync(entry, batch);
        if (file.fd >= 0 && posix::Close(file.fd) != 0) {
          const DWORD error = ErrorFromErrno(errno);
          for (Request* write : entry.all) {
            if (write->error == ERROR_SUCCESS) write->error = error;
            write->transferred = 0;
          }
        }
        file.fd = -1;
        // A file to remove goes once it is closed, as Win32's does; its
        // removal has nothing more to tell.
        if (!request.path.empty()) posix::Unlink(request.path.c_str());
        break;
    }
  }
  for (Unsynced& entry : unsynced) Sync(entry, batch);
}

}  // namespace platform::io
