// GTK 3 window backend: the queue served while GTK runs a dialog of its own.
// Implements: a source in the default context that, while GTK runs a modal
// dialog of its own in a loop of its own (gtk_dialog_run in the file
// chooser's complaints, for one), dispatches the program's ready messages,
// so buffer notifications are handled while that dialog is up.
// Leaves out: other nested loops, such as the accessibility bridge's wait
// for a screen reader during a key press: serving the program there would
// run it inside GTK's key handling, and those waits are short.
// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/core/window_backend.h"

#include "platform/window/gtk/gtk_foreign_loops.h"

namespace platform::gtk {
namespace {

constexpr char kOwnDialogKey[] = "tindrel-own-dialog";

bool IsForeignModal(GtkWindow* window) {
  return gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
         !g_object_get_data(G_OBJECT(window), kOwnDialogKey);
}

// A modal window holds GTK's grab while it is up; one that the backend did
// not make is GTK's own dialog.
bool ForeignModalUp() {
  GtkWidget* grab = gtk_grab_get_current();
  GtkWidget* top = grab ? gtk_widget_get_toplevel(grab) : nullptr;
  return top && GTK_IS_WINDOW(top) && IsForeignModal(GTK_WINDOW(top));
}

// The backend's own waits run at depth 0: the core dispatches outside GLib.
// Deeper, a handler is running a loop of its own.
bool InsideForeignLoop() { return g_main_depth() > 0 && ForeignModalUp(); }

gboolean Prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return InsideForeignLoop() && ForeignLoopHasWork();
}

gboolean Check(GSource*) { return InsideForeignLoop() && ForeignLoopHasWork(); }

// GLib does not dispatch a source again while it is dispatching, so a loop
// that a served message runs (a message box) does not come back here.
gboolean Dispatch(GSource*, GSourceFunc, gpointer) {
  ServeFromForeignLoop();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs foreignLoopFuncs{&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

}  // namespace

void CloseForeignModals() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each; each = each->next) g_object_ref(each->data);
  for (GList* each = windows; each; each = each->next) {
    if (IsForeignModal(GTK_WINDOW(each->data))) gtk_widget_destroy(GTK_WIDGET(each->data));
    g_object_unref(each->data);
  }
  g_list_free(windows);
}

void MarkOwnDialog(GtkWidget* dialog) { g_object_set_data(G_OBJECT(dialog), kOwnDialogKey, dialog); }

void ServeQueueInForeignLoops() {
  GSource* source = g_source_new(&foreignLoopFuncs, sizeof(GSource));
  g_source_set_name(source, "message queue in GTK's own loops");
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace platform::gtk
