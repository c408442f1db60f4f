// The end of the session: signals through a self-pipe, and a display that
// has gone (session_end.h).
#include "platform/core/session_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/core/reset_hooks.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeRead = -1;
int pipeWrite = -1;
volatile sig_atomic_t installed = 0;
int endingSignal = 0;
struct sigaction previous[3];

// Only the write: everything else waits for the loop.
void OnSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (pipeWrite >= 0) {
    ssize_t ignored = ::write(pipeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// Posted, not sent: the backend is inside its wait, and the program's
// answer may open and close windows.
void AskTopLevelWindowsToEnd() {
  bool any = false;
  for (HWND hwnd : AllWindows()) {
    const Window* window = WindowFromHandle(hwnd);
    if (window == nullptr || window->parent != nullptr) continue;
    PostMessageA(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    any = true;
  }
  if (!any) PostQuitMessage(0);
}

ResetHook resetSessionEnd{&StopWatchingSessionEndSignals};

}  // namespace

int WatchSessionEndSignals() {
  if (installed) return pipeRead;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  pipeRead = ends[0];
  pipeWrite = ends[1];
  struct sigaction action = {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
  installed = 1;
  return pipeRead;
}

void TakeSessionEndSignals() {
  if (!installed) return;
  unsigned char bytes[16];
  ssize_t got;
  while ((got = ::read(pipeRead, bytes, sizeof(bytes))) > 0) {
    if (endingSignal != 0) continue;
    endingSignal = bytes[0];
    AskTopLevelWindowsToEnd();
  }
}

int EndingSignal() { return endingSignal; }

void StopWatchingSessionEndSignals() {
  if (!installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  installed = 0;
  ::close(pipeRead);
  ::close(pipeWrite);
  pipeRead = pipeWrite = -1;
  endingSignal = 0;
}

void EndSessionNow(const std::string& why) {
  static bool ending = false;
  if (!ending) {
    ending = true;
    for (HWND hwnd : AllWindows()) {
      const Window* window = WindowFromHandle(hwnd);
      if (window == nullptr || window->parent != nullptr) continue;
      SendMessageA(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
      // Windows ends a program after its WM_ENDSESSION whatever it did; the
      // destruction here gives a window that ignored it its WM_DESTROY.
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
  }
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::fflush(nullptr);
  // Not exit: its handlers would talk to the display that is gone.
  ::_exit(1);
}

}  // namespace platform
