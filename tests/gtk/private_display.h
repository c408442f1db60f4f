// The private display a GTK test program runs on. The harness gives it
// (ctest runs each program through `scripts/lib/tindrel-harness display`):
// Xvfb of a set size, weston nested in it on request, and a hermetic GTK
// environment. GTK picks its display once per process, so one program
// covers one kind of display.
#pragma once

#include <gdk/gdk.h>

#include <initializer_list>
#include <string>

namespace testdisplay {

// Checks that this program runs on the harness's X display, with a screen
// of the given size. Returns an empty string, or why not.
std::string Require(int width = 1024, int height = 768);

// Checks that the harness has also given this program its weston, and that
// GTK will use it. Returns an empty string, or why not.
std::string RequireWeston();

// Real key strokes (GDK key values) through the X server's test extension,
// as a keyboard sends them, to `window`, which gets the input focus first.
void PressKeys(GdkWindow* window, std::initializer_list<guint> keys, bool alt = false);

}  // namespace testdisplay
