// GTK 3 window backend: the queue served while GTK runs a dialog of its own
// (gtk_foreign_loops.cpp).
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

// The queue is served inside the loops of GTK's own modal dialogs.
void ServeQueueInForeignLoops();
// Marks a box or dialog as the backend's own, not one of GTK's.
void MarkOwnDialog(GtkWidget* dialog);
// Ends GTK's own modal dialogs, and with them their loops.
void CloseForeignModals();

}  // namespace platform::gtk
