// GTK 3 window backend: the ends of the session that come from outside
// (gtk_session.cpp).
#pragma once

namespace platform::gtk {

// Signals and the loss of the display end the session.
void WatchSessionEnd();
// Once the display is gone no loop may turn: the finish runs inside a source.
bool DisplayGone();

}  // namespace platform::gtk
