// GTK 3 window backend: what a screen reader is told.
// Implements: a control's own accessible name; the status line of
// platform/accessibility.h as a status bar labelled by its static, whose
// blank phase is visual only (the label keeps its text, unseen) and whose
// every new text is announced once through a notification that shows; a
// message box's text announced through a notification of its own once the
// box is active; the client area's canvas kept out of the reader's way, as it
// carries only pixels.
// Leaves out: descriptions, other roles, and live-region attributes, which
// Orca presents in web documents only.
#include "platform/window/gtk/gtk_accessibility.h"

#include <string>

#include "platform/window/gtk/gtk_convert.h"

namespace platform::gtk {

namespace {

// A notification that a reader speaks as it shows: Orca presents the
// showing of a notification unasked, while it drops text changes in an
// object that has no focus.
struct TindrelAnnouncement {
  AtkObject parent;
};
struct TindrelAnnouncementClass {
  AtkObjectClass parent;
};

G_DEFINE_TYPE(TindrelAnnouncement, tindrel_announcement, ATK_TYPE_OBJECT)

AtkStateSet* AnnouncementStates(AtkObject*) {
  AtkStateSet* states = atk_state_set_new();
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  atk_state_set_add_state(states, ATK_STATE_SHOWING);
  return states;
}

void tindrel_announcement_class_init(TindrelAnnouncementClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = AnnouncementStates;
}

void tindrel_announcement_init(TindrelAnnouncement* self) {
  atk_object_set_role(ATK_OBJECT(self), ATK_ROLE_NOTIFICATION);
}

// The program's announcements, one for the status line and one for boxes,
// each read from as the reader gets to it: made with the first status line,
// put under the latest one, and kept for good, so that a reader that has
// seen them holds their proxies as live objects. Orca 48 keeps the objects
// it found dead by their proxy's address, which a new object's proxy may
// take over: it then drops a new box whole, or its label, while these still
// reach it.
enum Announcer { kStatusAnnouncer, kBoxAnnouncer, kAnnouncers };

AtkObject** Announcers() {
  static AtkObject* announcers[kAnnouncers] = {};
  return announcers;
}

void Announce(Announcer which, const std::string& text) {
  AtkObject* announcement = Announcers()[which];
  if (!announcement) return;
  atk_object_set_name(announcement, text.c_str());
  atk_object_notify_state_change(announcement, ATK_STATE_SHOWING, TRUE);
  // The box's announcer goes to each reader that hears the status, as
  // hidden, which a reader passes over: it is known to it before a box.
  if (which == kStatusAnnouncer && Announcers()[kBoxAnnouncer]) {
    atk_object_notify_state_change(Announcers()[kBoxAnnouncer], ATK_STATE_SHOWING, FALSE);
  }
}

// What a status line keeps beside its label.
struct StatusLine {
  std::string told;  // the text last read out
};

const char kStatusLineKey[] = "tindrel-status-line";

StatusLine* StatusLineOf(GtkWidget* widget) {
  return static_cast<StatusLine*>(g_object_get_data(G_OBJECT(widget), kStatusLineKey));
}

void Relate(AtkObject* value, AtkObject* label) {
  AtkRelationSet* relations = atk_object_ref_relation_set(value);
  const bool related = atk_relation_set_contains_target(relations, ATK_RELATION_LABELLED_BY, label);
  g_object_unref(relations);
  if (related) return;
  atk_object_add_relationship(value, ATK_RELATION_LABELLED_BY, label);
  atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, value);
}

}  // namespace

void ApplyAccessibility(NativeWindow& native, const Window& window) {
  GtkWidget* widget = native.widget.get();
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (!window.accessibleName.empty()) {
    atk_object_set_name(accessible, DisplayText(window.accessibleName).c_str());
  }
  NativeWindow* label = window.statusLabel ? NativeOf(window.statusLabel) : nullptr;
  if (!label || !GTK_IS_LABEL(widget)) return;
  atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
  Relate(accessible, gtk_widget_get_accessible(label->widget.get()));
  if (StatusLineOf(widget)) return;
  for (int i = 0; i < kAnnouncers; ++i) {
    AtkObject*& announcer = Announcers()[i];
    if (!announcer) {
      announcer = static_cast<AtkObject*>(g_object_new(tindrel_announcement_get_type(), nullptr));
      // ATK tells no reader of a first name: one set now makes every later
      // one a change that the reader's copy of the name follows.
      atk_object_set_name(announcer, "");
    }
    atk_object_set_parent(announcer, accessible);
  }
  auto* line = new StatusLine;
  line->told = gtk_label_get_text(GTK_LABEL(widget));
  g_object_set_data_full(G_OBJECT(widget), kStatusLineKey, line,
                         [](gpointer data) { delete static_cast<StatusLine*>(data); });
}

bool HideBlankStatusLine(NativeWindow& native, const std::string& shown) {
  GtkWidget* widget = native.widget.get();
  if (!shown.empty() || !StatusLineOf(widget)) return false;
  // The blank phase: unseen, but still read as what it last said.
  gtk_widget_set_opacity(widget, 0.0);
  return true;
}

void StatusLineShown(NativeWindow& native) {
  GtkWidget* widget = native.widget.get();
  StatusLine* line = StatusLineOf(widget);
  if (!line) return;
  gtk_widget_set_opacity(widget, 1.0);
  const std::string text = gtk_label_get_text(GTK_LABEL(widget));
  if (text == line->told) return;
  line->told = text;
  Announce(kStatusAnnouncer, text);
}

namespace {

void AnnounceOnActive(GtkWindow* box, GParamSpec*, gpointer text) {
  if (!gtk_window_is_active(box)) return;
  Announce(kBoxAnnouncer, *static_cast<const std::string*>(text));
  // Once: frees the text.
  g_signal_handlers_disconnect_by_func(box, reinterpret_cast<gpointer>(AnnounceOnActive), text);
}

}  // namespace

void AnnounceWhenActive(GtkWidget* box, const std::string& text) {
  if (!Announcers()[kBoxAnnouncer] || text.empty()) return;
  g_signal_connect_data(
      box, "notify::is-active", G_CALLBACK(AnnounceOnActive), new std::string(text),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

void KeepOutOfReadersWay(GtkWidget* widget) {
  atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_REDUNDANT_OBJECT);
}

}  // namespace platform::gtk
