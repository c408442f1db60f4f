/*
 * Holds the fault countdowns and the file record in one shared object, which the reset hook puts
 * back to defaults; asking whether a call fails uses up one step of its countdown.
 */
#include "platform/core/test_hooks.h"

#include "platform/core/reset_hooks.h"

namespace platform::hooks {
namespace {

void ForgetHooks() { TheHooks() = Hooks{}; }
ResetHook resetHooks{&ForgetHooks};

// Fires once: from 3 it answers false, false, true, then rests at 0 until set again.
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

DWORD SyncFailure() {
  Hooks& hooks = TheHooks();
  return CountDown(&hooks.syncsUntilFailure) ? hooks.syncFailure : ERROR_SUCCESS;
}

void NoteFileOperation(FileOperation::Kind kind, uint64_t offset, uint64_t length) {
  Hooks& hooks = TheHooks();
  // Until recording is on, nothing is kept.
  if (hooks.recordingFiles) hooks.fileOperations.push_back(FileOperation{kind, offset, length});
}

}  // namespace platform::hooks
