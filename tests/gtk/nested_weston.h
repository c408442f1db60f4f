// A weston compositor nested in the test's private X server, so that GTK can
// be tested on Wayland.
#pragma once

#include <string>

namespace testdisplay {

// Starts weston (once per process) through tindrel_weston_start in
// scripts/lib/display.sh, the helper the end-to-end tests use, inside the
// private Xvfb that Start() in private_display.h has started, in a window of
// the given size, with a runtime folder of its own, and points
// WAYLAND_DISPLAY and GDK_BACKEND at it. Returns an empty string, or why it
// could not.
std::string StartNestedWeston(int width = 1024, int height = 768);

}  // namespace testdisplay
