// Faults on demand and the record of file operations that platform/testing.h
// offers tests (it re-exports the types defined here). The core consults them
// on its own paths; nothing here is set outside a test, so a shipped program
// only ever sees the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // completes at the first retrieval once its sync's time has passed.
  bool virtualDisk = false;
  uint32_t syncDelayMs = 0;
  int syncsUntilFailure = 0;
  DWORD syncFailure = ERROR_SUCCESS;
};

Hooks& TheHooks();

// True when this call is the one a test asked to fail.
bool AllocationFails();
// The result to return instead of doing the call, or MMSYSERR_NOERROR.
MMRESULT WaveInCallFailure(WaveInCall call);
// The error a sync of the virtual disk is to fail with, or ERROR_SUCCESS.
DWORD SyncFailure();
void NoteFileOperation(FileOperation::Kind kind, uint64_t offset, uint64_t length);

}  // namespace platform::hooks

namespace platform {
// memory.cpp
size_t LiveGlobalBlockCount();
}  // namespace platform
