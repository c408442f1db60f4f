// The process: module handle, exit and tick count.
//
// Implements: GetModuleHandleA(NULL) for the program's own module,
// ExitProcess, GetTickCount on the window backend's clock.
// Leaves out: other modules (a named module is never found), exit codes above
// 255 (POSIX keeps the low byte).
#include <cstdio>
#include <cstdlib>

#include "platform/core/window_backend.h"

namespace platform {
namespace {

constexpr DWORD kErrorModuleNotFound = 126;

// The record that the instance handle points at.
struct Module {
  const char* name = "tindrel";
};
Module theModule;

}  // namespace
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

DWORD GetTickCount() { return static_cast<DWORD>(platform::TheWindowBackend().NowMs()); }
