// GTK 3 window backend: where boxes and dialogs open (gtk_placement.cpp).
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

// Keeps a box or dialog over `owner` (may be null) and inside the work area
// of its monitor. Called before the dialog is shown.
void PlaceOverOwner(GtkWindow* dialog, GtkWindow* owner);

}  // namespace platform::gtk
