// GTK 3 window backend: the queue served while GTK runs a loop of its own.
// Implements: a source in the default context that, whenever GTK iterates
// that context from inside one of our dispatches (gtk_dialog_run in the file
// chooser's complaints, for one), dispatches the program's ready messages,
// so buffer notifications are handled while GTK's dialog is up.
// Leaves out: loops in other contexts, which nothing here runs.
#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

// The backend's own waits run at depth 0: the core dispatches outside GLib.
// Deeper, some handler of ours is running a loop of its own.
bool InsideForeignLoop() { return g_main_depth() > 0; }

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

void ServeQueueInForeignLoops() {
  GSource* source = g_source_new(&foreignLoopFuncs, sizeof(GSource));
  g_source_set_name(source, "message queue in GTK's own loops");
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace platform::gtk
