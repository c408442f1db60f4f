// The disk that overlapped_io.cpp hands its batches to: the real one, a
// thread (disk_thread.cpp), or the tests' one on the virtual clock
// (virtual_disk.cpp), which lets that same thread do the work. It takes one
// batch at a time. Not for application code.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/overlapped_io.h"

namespace platform::io {

class Disk {
 public:
  virtual ~Disk() = default;
  // Starts the thread unless it runs; false with the Win32 error otherwise.
  virtual bool Start(DWORD* error) = 0;
  // The disk is free: it takes the batch.
  virtual void Give(Batch batch) = 0;
  // The batch it was given, once it has finished; false before.
  virtual bool TakeFinished(Batch* batch) = 0;
  // When the batch it holds will be finished, if it knows (the virtual one).
  virtual std::optional<uint64_t> Due() = 0;
  // Waits until the batch has finished or `ms` have passed.
  virtual void Wait(uint32_t ms) = 0;
  // Waits for the batch it holds, however long, and forgets it (a test's reset).
  virtual void Drain() = 0;
};

Disk& TheRealDisk();
Disk& TheVirtualDisk();

// Runs a batch's requests in order, on the disk thread.
void RunBatch(Batch& batch);

}  // namespace platform::io
