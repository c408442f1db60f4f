// GTK 3 window backend: the ends of the session that come from outside.
// Implements: the signals' pipe (session_end.h) watched in the default
// context, so a signal reaches the program through its own loop; a broken
// X11 connection caught by Xlib's I/O error hook, and a display closing
// under GDK, each finishing the program's work before the process exits.
// Leaves out: a Wayland connection that breaks inside GDK's own event source,
// which GDK 3 answers by leaving the process itself.
#include "platform/window/gtk/gtk_session.h"
#include "platform/core/session_end.h"
#include "platform/window/gtk/gtk_foreign_loops.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace platform::gtk {
namespace {

constexpr char kDisplayGone[] = "lost the connection to the display";
bool displayGone = false;

gboolean OnSessionEndSignal(gint, GIOCondition, gpointer) {
  TakeSessionEndSignals();
  // A dialog that GTK runs by itself would hold the process until someone
  // answers it; the program's own boxes end with its windows.
  if (EndingSignal() != 0) CloseForeignModals();
  return G_SOURCE_CONTINUE;
}

// Xlib marks the connection dead before it calls this, so the window
// calls made while the program finishes fail quietly instead of coming back
// here. It must not return: Xlib would exit at once. It may run inside one
// of the default context's sources, so the loop is not turned again.
int OnX11ConnectionBroken(Display*) {
  displayGone = true;
  EndSessionNow(kDisplayGone);
}

void OnDisplayClosed(GdkDisplay*, gboolean isError, gpointer) {
  if (!isError) return;
  displayGone = true;
  EndSessionNow(kDisplayGone);
}

}  // namespace

bool DisplayGone() { return displayGone; }

void WatchSessionEnd() {
  const int fd = WatchSessionEndSignals();
  if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, &OnSessionEndSignal, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(&OnX11ConnectionBroken);
  g_signal_connect(display, "closed", G_CALLBACK(OnDisplayClosed), nullptr);
}

}  // namespace platform::gtk
