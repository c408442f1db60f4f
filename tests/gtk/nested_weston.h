// A weston compositor nested in the test's private X server, so that GTK can
// be tested on Wayland.
#pragma once

#include <string>

namespace testdisplay {

// Starts weston (once per process) inside the private Xvfb that Start() in
// private_display.h has started, with a runtime folder and socket of its own,
// and points WAYLAND_DISPLAY and GDK_BACKEND at it. Returns an empty string,
// or why it could not.
std::string StartNestedWeston();

}  // namespace testdisplay
