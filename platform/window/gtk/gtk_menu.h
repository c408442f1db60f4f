// GTK 3 window backend: the menu bar (gtk_menu.cpp).
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet, while the Win32 header defines them unconditionally.
#include "platform/core/window_backend.h"

#include <gtk/gtk.h>

namespace platform::gtk {

// A menu bar whose items post their commands to `topLevel`.
GtkWidget* BuildMenuBar(const Menu& menu, HWND topLevel);

}  // namespace platform::gtk
