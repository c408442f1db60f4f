/*
 * Checks that the environment is the one the harness set up, and types keys into a window. Both
 * checks compare a display variable with the harness's own record of it and return the first
 * problem as text. Require also opens a short-lived X connection to measure the screen, while
 * RequireWeston reads nothing but variables. PressKeys uses the connection of the GDK window,
 * which therefore has to be an X11 one.
 */
#include "tests/gtk/private_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <stdlib.h>

#include <cstring>

namespace testdisplay {

namespace {

// The harness names the display it started, so that a program started by
// hand on a desktop does not run its tests on that desktop.
std::string Given(const char* variable, const char* harnessVariable, const char* how) {
  const char* value = getenv(variable);
  const char* given = getenv(harnessVariable);
  // An empty harness variable counts as unset.
  if (!given || !*given)
    return std::string("no private ") + variable + ": run this program through scripts/lib/tindrel-harness " +
           how + " (ctest does)";
  if (!value || std::strcmp(value, given) != 0)
    return std::string(variable) + " is not the harness's " + given;
  return {};
}

}  // namespace

std::string Require(int width, int height) {
  if (std::string error = Given("DISPLAY", "TINDREL_TEST_DISPLAY", "display"); !error.empty()) return error;
  Display* display = XOpenDisplay(nullptr);
  // getenv cannot return null here, since Given has just matched DISPLAY against a non-empty name.
  if (!display) return std::string("cannot open the private display ") + getenv("DISPLAY");
  const int actualWidth = DisplayWidth(display, DefaultScreen(display));
  const int actualHeight = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  if (actualWidth != width || actualHeight != height) {
    return "the private screen is " + std::to_string(actualWidth) + "x" + std::to_string(actualHeight) +
           ", the test needs " + std::to_string(width) + "x" + std::to_string(height);
  }
  return {};
}

std::string RequireWeston() {
  if (std::string error = Given("WAYLAND_DISPLAY", "TINDREL_TEST_WAYLAND_DISPLAY", "display --weston");
      !error.empty())
    return error;
  const char* backend = getenv("GDK_BACKEND");
  if (!backend || std::strcmp(backend, "wayland") != 0) return "GDK_BACKEND is not wayland";
  return {};
}

void PressKeys(GdkWindow* window, std::initializer_list<guint> keys, bool alt) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  // XTest events name no window and go wherever the focus is, so the focus request has to come
  // first on the same connection.
  XSetInputFocus(display, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
  const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
  // Alt stays down across the whole list: keys a and b give Alt down, a down, a up, b down, b up,
  // Alt up.
  if (alt) XTestFakeKeyEvent(display, altKey, True, CurrentTime);
  for (guint key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  if (alt) XTestFakeKeyEvent(display, altKey, False, CurrentTime);
  // This sends the requests but does not wait for their effect, so the caller still has to run its
  // loop.
  XFlush(display);
}

}  // namespace testdisplay
