// GTK 3 window backend: what a screen reader is told (gtk_accessibility.cpp).
#pragma once

#include <string>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

// A control's name and status line, as its marks in the window record say.
void ApplyAccessibility(NativeWindow& native, const Window& window);
// Shows `shown` on a status line and announces a new one; false for a
// control that is not a status line, which then shows its text itself.
bool ApplyStatusLineText(NativeWindow& native, const std::string& shown);
// Keeps a widget that carries only pixels out of a reader's way.
void KeepOutOfReadersWay(GtkWidget* widget);

}  // namespace platform::gtk
