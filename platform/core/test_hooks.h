// Faults on demand and the record of file operations that platform/testing.h
// offers tests (it re-exports the types defined here). The core consults them
// on its own paths; nothing here is set outside a test, so a shipped program
// only ever sees the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/posix_io.h"
#include "platform/win32.h"

namespace platform::hooks {

enum class WaveInCall { kPrepareHeader, kAddBuffer, kStart };

struct FileOperation {
  enum class Kind { kWrite, kSync, kTruncate };
  Kind kind;
  uint64_t offset;  // writes: where; truncations: the new length
  uint64_t length;  // writes: how many bytes
};

struct Hooks {
  int allocationsUntilFailure = 0;  // 0: none fails; n: the nth from now does
  int waveInCallsUntilFailure[3] = {0, 0, 0};
  MMRESULT waveInFailure[3] = {MMSYSERR_NOERROR, MMSYSERR_NOERROR, MMSYSERR_NOERROR};
  bool recordingFiles = false;
  std::vector<FileOperation> fileOperations;
  // The disk of overlapped writes runs on the virtual clock: each batch
  // completes at the first retrieval once the time its calls took has passed.
  bool virtualDisk = false;
};

Hooks& TheHooks();

// True when this call is the one a test asked to fail.
bool AllocationFails();
// The result to return instead of doing the call, or MMSYSERR_NOERROR.
MMRESULT WaveInCallFailure(WaveInCall call);
void NoteFileOperation(FileOperation::Kind kind, uint64_t offset, uint64_t length);

// The tests' file system shim (posix_io.h), installed by testing::Reset.
// Its state has a lock of its own, as the disk thread consults it.
using posix::Call;
struct LoopCall {
  Call call;
  uint32_t delayMs;  // what it would have held the loop up
};
// Each such call from now takes `ms` on the virtual clock.
void SetCallDelay(Call call, uint32_t ms);
// The `n`th such call from now fails with `error` (an errno); n = 0: every
// one from now; error 0 lets them all go through again.
void FailCall(Call call, int error, int n);
// What the disk thread's calls took since the last time this was asked.
uint64_t TakeDiskDelay();
// Starts a fresh record of the calls made on the loop's thread.
void WatchLoopCalls();
std::vector<LoopCall> LoopCalls();
void ForgetCallFaults();
int ShimCall(Call call);

}  // namespace platform::hooks

namespace platform {
// memory.cpp
size_t LiveGlobalBlockCount();
}  // namespace platform
