// The process: module handle, exit and tick count.
//
// Implements: GetModuleHandleA(NULL) for the program's own module,
// ExitProcess (by the signal that ended the session, if one did),
// GetTickCount on the window backend's clock.
// Leaves out: other modules (a named module is never found), exit codes above
// 255 (POSIX keeps the low byte).
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/core/session_end.h"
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
  // A program that a signal asked to end leaves by that signal once it has
  // finished, so that whoever sent it sees it obeyed (a shell's 128 + n).
  if (const int signal = platform::EndingSignal()) {
    platform::StopWatchingSessionEndSignals();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  std::exit(static_cast<int>(exitCode));
}

DWORD GetTickCount() { return static_cast<DWORD>(platform::TheWindowBackend().NowMs()); }
