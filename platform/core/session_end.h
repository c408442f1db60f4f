// The end of the session from outside the window system: SIGTERM, SIGINT
// and SIGHUP, and a display connection that breaks. For backends only.
//
// A signal's handler only writes its number to a pipe; the backend watches
// the pipe's read end in its loop and calls TakeSessionEndSignals when it is
// readable. The first signal posts WM_ENDSESSION (TRUE, ENDSESSION_CLOSEAPP)
// to every top-level window, so the program leaves by its own path, as on a
// Windows logoff; later signals change nothing, so they cannot cut that
// short. ExitProcess then ends the process by the same signal, once the
// program has finished.
#pragma once

#include <string>

namespace platform {

// Installs the handlers once; the pipe's read end, or -1 when there is none.
int WatchSessionEndSignals();
// Reads what the pipe holds and acts on the first signal; safe to call when
// nothing is there.
void TakeSessionEndSignals();
// The signal the session is ending by, or 0.
int EndingSignal();
// Puts the default handlers back and forgets the pipe (tests).
void StopWatchingSessionEndSignals();

// The display is gone and no loop will run again: every top-level window
// gets WM_ENDSESSION at once and is destroyed if it is still there, so the
// program finishes its work; then `why` goes to stderr and the process exits
// with status 1. Backends call this from their own last-chance hooks.
[[noreturn]] void EndSessionNow(const std::string& why);

}  // namespace platform
