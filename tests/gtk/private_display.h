// A private X server for tests that need real GTK windows.
#pragma once

#include <gdk/gdk.h>

#include <initializer_list>
#include <string>

namespace testdisplay {

// Starts Xvfb with a screen of the given size on a free display number (once
// per process), points DISPLAY at it and makes GTK's environment hermetic.
// Returns an empty string, or why it could not.
std::string Start(int width = 1024, int height = 768);

// Real key strokes (GDK key values) through the X server's test extension,
// as a keyboard sends them, to `window`, which gets the input focus first.
void PressKeys(GdkWindow* window, std::initializer_list<guint> keys, bool alt = false);

}  // namespace testdisplay
