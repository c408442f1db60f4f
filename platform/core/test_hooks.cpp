/*
 * Answers the core's questions about whether a call should fail now, and keeps the records that
 * tests read back. Plain settings sit in one Hooks value without a lock, while the per-call tables
 * have a mutex because ShimCall also runs on the disk thread. Setters fill those tables and
 * ShimCall consults them. Nothing here sleeps: delays are only added up or listed for others to
 * apply to the virtual clock.
 */
#include "platform/core/test_hooks.h"

#include <utility>

#include "platform/core/overlapped_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/thread_safety.h"

namespace platform::hooks {
namespace {

void ForgetHooks() {
  TheHooks() = Hooks{};
  ForgetCallFaults();
}
ResetHook resetHooks{&ForgetHooks};

struct CallFaults {
  Mutex mutex;
  uint32_t delayMs[posix::kCallKinds] GUARDED_BY(mutex) = {};
  int untilFailure[posix::kCallKinds] GUARDED_BY(mutex) = {};
  bool failsAlways[posix::kCallKinds] GUARDED_BY(mutex) = {};
  int failure[posix::kCallKinds] GUARDED_BY(mutex) = {};
  uint64_t diskDelayMs GUARDED_BY(mutex) = 0;
  bool watchingLoop GUARDED_BY(mutex) = false;
  std::vector<LoopCall> loopCalls GUARDED_BY(mutex);
};

// Never destroyed, so the detached disk thread can still lock it while the process exits.
CallFaults& TheCallFaults() {
  static CallFaults& faults = *new CallFaults;
  return faults;
}

// Fires once: from 3, two calls return false, the third reaches 0 and returns true, and later
// calls find 0 and leave it there.
bool CountDown(int* left) {
  if (*left <= 0) return false;
  return --*left == 0;
}

}  // namespace

Hooks& TheHooks() {
  static Hooks& hooks = *new Hooks;
  return hooks;
}

bool AllocationFails() { return CountDown(&TheHooks().allocationsUntilFailure); }

MMRESULT WaveInCallFailure(WaveInCall call) {
  Hooks& hooks = TheHooks();
  const int index = static_cast<int>(call);
  return CountDown(&hooks.waveInCallsUntilFailure[index]) ? hooks.waveInFailure[index] : MMSYSERR_NOERROR;
}

void SetCallDelay(Call call, uint32_t ms) {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  faults.delayMs[static_cast<int>(call)] = ms;
}

void FailCall(Call call, int error, int n) {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  const int index = static_cast<int>(call);
  faults.failure[index] = error;
  faults.untilFailure[index] = n;
  // With n = 0 the countdown is idle, so this flag alone decides; error 0 clears it.
  faults.failsAlways[index] = error != 0 && n == 0;
}

uint64_t TakeDiskDelay() {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  // Reading and zeroing under one lock keeps a delay added meanwhile from being lost or counted
  // twice.
  return std::exchange(faults.diskDelayMs, 0);
}

void WatchLoopCalls() {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  faults.watchingLoop = true;
  faults.loopCalls.clear();
}

std::vector<LoopCall> LoopCalls() {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  return faults.loopCalls;
}

void ForgetCallFaults() {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  for (int i = 0; i < posix::kCallKinds; ++i) {
    faults.delayMs[i] = 0;
    faults.untilFailure[i] = 0;
    faults.failsAlways[i] = false;
    faults.failure[i] = 0;
  }
  faults.diskDelayMs = 0;
  faults.watchingLoop = false;
  faults.loopCalls.clear();
}

int ShimCall(Call call) {
  CallFaults& faults = TheCallFaults();
  MutexLock lock(faults.mutex);
  const int index = static_cast<int>(call);
  // A delay is charged even when the call then fails.
  if (io::OnDiskThread()) {
    faults.diskDelayMs += faults.delayMs[index];
  } else if (faults.watchingLoop) {
    faults.loopCalls.push_back(LoopCall{call, faults.delayMs[index]});
  }
  if (faults.failsAlways[index]) return faults.failure[index];
  return CountDown(&faults.untilFailure[index]) ? faults.failure[index] : 0;
}

void NoteFileOperation(FileOperation::Kind kind, uint64_t offset, uint64_t length) {
  Hooks& hooks = TheHooks();
  if (hooks.recordingFiles) hooks.fileOperations.push_back(FileOperation{kind, offset, length});
}

}  // namespace platform::hooks
