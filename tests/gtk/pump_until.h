// Waiting, with a deadline, for what GTK and the display do in their own
// time.
#pragma once

#include "platform/window/gtk/gtk_backend.h"

namespace testdisplay {

// Runs the backend's loop until `done()` holds; false after five seconds.
template <typename Done>
bool PumpUntil(platform::gtk::GtkBackend& backend, Done done) {
  constexpr uint64_t kWaitLimitMs = 5000;
  const uint64_t deadline = backend.NowMs() + kWaitLimitMs;
  while (!done()) {
    if (backend.NowMs() > deadline) return false;
    backend.Pump(10);
  }
  return true;
}

}  // namespace testdisplay
