// The process: module handle, exit, tick count, the last-error value and
// handle values.
//
// Implements: GetModuleHandleA(NULL) for the program's own module,
// ExitProcess, GetTickCount on the window backend's clock,
// GetLastError/SetLastError.
// Leaves out: other modules (a named module is never found), exit codes above
// 255 (POSIX keeps the low byte).
#include <cstdio>
#include <cstdlib>

#include "platform/core/handles.h"
#include "platform/core/internal.h"
#include "platform/core/window_backend.h"

namespace platform {
namespace {

constexpr DWORD kErrorModuleNotFound = 126;

// The record that the instance handle points at.
struct Module {
  const char* name = "tindrel";
};
Module theModule;

DWORD lastError = ERROR_SUCCESS;

void ForgetLastError() { lastError = ERROR_SUCCESS; }
ResetHook resetLastError{&ForgetLastError};

}  // namespace

uintptr_t NextHandleValue() {
  static uintptr_t next = 0x10000;
  return next++;
}

}  // namespace platform

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName != nullptr) {
    SetLastError(platform::kErrorModuleNotFound);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(&platform::theModule);
}

void ExitProcess(UINT exitCode) {
  std::fflush(nullptr);
  std::exit(static_cast<int>(exitCode));
}

DWORD GetLastError() { return platform::lastError; }

void SetLastError(DWORD error) { platform::lastError = error; }

DWORD GetTickCount() { return static_cast<DWORD>(platform::TheWindowBackend().NowMs()); }
