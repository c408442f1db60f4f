// GTK 3 window backend: what a screen reader is told (gtk_accessibility.cpp).
#pragma once

#include <string>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

// A control's name and status line, as its marks in the window record say.
void ApplyAccessibility(NativeWindow& native, const Window& window);
// A status line given an empty text (the blink's blank phase) is hidden from
// view but keeps its text for a reader; true when that was done, and the
// text is then not set.
bool HideBlankStatusLine(NativeWindow& native, const std::string& shown);
// After a label's text was set: a status line shows again, and a text unlike
// the one last read out is announced once. Nothing for other labels.
void StatusLineShown(NativeWindow& native);
// A box's TEXT, announced once when the box first becomes the active
// window, where a reader has presented the box itself: heard even by a
// reader that misses the box's own text. Nothing before a status line is
// marked, as the box's announcement is made with it.
void AnnounceWhenActive(GtkWidget* box, const std::string& text);
// Keeps a widget that carries only pixels out of a reader's way.
void KeepOutOfReadersWay(GtkWidget* widget);

}  // namespace platform::gtk
