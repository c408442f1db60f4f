// GTK 3 window backend: message boxes and the Save As dialog.
// Implements: MessageBoxA's box as a modal GtkMessageDialog (OK, OK/Cancel or
// Yes/No; information, warning, error or question icon) whose text is also
// announced to a screen reader when the box is active, and
// GetSaveFileNameA's dialog as a modal GtkFileChooserDialog in save mode with
// the caller's filters, starting folder and name; both answer through the
// core's callback and never run a loop of their own. The innermost one can be
// taken down unanswered when the core's modal loop ends without an answer.
// Leaves out: the Open dialog, multiple selection, hooks and templates,
// overwrite and read-only questions (the program asks for neither).
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "platform/window/gtk/gtk_accessibility.h"
#include "platform/window/gtk/gtk_backend.h"
#include "platform/window/gtk/gtk_convert.h"
#include "platform/window/gtk/gtk_foreign_loops.h"
#include "platform/window/gtk/gtk_handles.h"
#include "platform/window/gtk/gtk_placement.h"

namespace platform::gtk {

namespace {

bool IsFolder(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The boxes and dialogs up now, innermost last.
std::vector<GtkWidget*>& OpenModals() {
  static std::vector<GtkWidget*>& open = *new std::vector<GtkWidget*>;
  return open;
}

// Each box and dialog the backend shows is up from here until it is Closed,
// and is known as the backend's own, not one of GTK's.
void Opened(GtkWidget* dialog) {
  MarkOwnDialog(dialog);
  OpenModals().push_back(dialog);
}

void Closed(GtkWidget* dialog) { std::erase(OpenModals(), dialog); }

// >>message box
struct BoxState {
  UINT type;
  std::function<void(int)> done;
};

int AnswerFor(UINT type, int response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return IDOK;
    case GTK_RESPONSE_YES:
      return IDYES;
    case GTK_RESPONSE_NO:
      return IDNO;
    case GTK_RESPONSE_CANCEL:
      return IDCANCEL;
    default:
      break;
  }
  // Esc, the close box, or the box going away with its owner.
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
      return IDNO;
    case MB_OKCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

// Answers once: the first response, or the box's destruction without one.
void FinishBox(GtkWidget* dialog, BoxState* state, int response) {
  std::function<void(int)> done = std::move(state->done);
  const int answer = AnswerFor(state->type, response);
  g_signal_handlers_disconnect_by_data(dialog, state);
  delete state;
  Closed(dialog);
  gtk_widget_destroy(dialog);
  if (done) done(answer);
}

void OnBoxResponse(GtkDialog* dialog, int response, gpointer data) {
  FinishBox(GTK_WIDGET(dialog), static_cast<BoxState*>(data), response);
}

void OnBoxDestroy(GtkWidget* dialog, gpointer data) {
  FinishBox(dialog, static_cast<BoxState*>(data), GTK_RESPONSE_DELETE_EVENT);
}

GtkMessageType MessageTypeFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONINFORMATION:
      return GTK_MESSAGE_INFO;
    case MB_ICONWARNING:
      return GTK_MESSAGE_WARNING;
    case MB_ICONERROR:
      return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
      return GTK_MESSAGE_QUESTION;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

const char* IconNameFor(GtkMessageType type) {
  switch (type) {
    case GTK_MESSAGE_INFO:
      return "dialog-information";
    case GTK_MESSAGE_WARNING:
      return "dialog-warning";
    case GTK_MESSAGE_ERROR:
      return "dialog-error";
    case GTK_MESSAGE_QUESTION:
      return "dialog-question";
    default:
      return nullptr;
  }
}

// GTK 3 message dialogs no longer draw their type's icon; the classic box
// shows it beside the text.
void AddIcon(GtkMessageDialog* dialog, GtkMessageType type) {
  const char* name = IconNameFor(type);
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GtkWidget* row = area ? gtk_widget_get_parent(area) : nullptr;
  if (!name || !row || !GTK_IS_BOX(row)) return;
  GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
  gtk_widget_show(image);
}

// A short text makes a narrow box, and the window manager then cuts the
// caption; the classic box is always wide enough for it.
void FitCaption(GtkWidget* dialog, const std::string& caption) {
  // Room for the window manager's icon and buttons beside the caption.
  constexpr int kTitleBarExtras = 120;
  PangoLayout* layout = gtk_widget_create_pango_layout(dialog, caption.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  gtk_widget_set_size_request(dialog, width + kTitleBarExtras, -1);
}

// >>save dialog
struct SaveState {
  std::vector<GtkFileFilter*> filters;  // owned by the dialog
  std::function<void(std::optional<SaveDialogResult>)> done;
};

gboolean MatchesFilter(const GtkFileFilterInfo* info, gpointer data) {
  const auto* patterns = static_cast<const std::string*>(data);
  std::string name;
  if (info->filename) {
    GText base(g_path_get_basename(info->filename));
    name = base.get();
  } else if (info->display_name) {
    name = info->display_name;
  }
  return MatchesFilterPattern(*patterns, name);
}

void FreePatterns(gpointer data) { delete static_cast<std::string*>(data); }

void FinishSave(GtkWidget* dialog, SaveState* state, std::optional<SaveDialogResult> result) {
  std::function<void(std::optional<SaveDialogResult>)> done = std::move(state->done);
  g_signal_handlers_disconnect_by_data(dialog, state);
  delete state;
  Closed(dialog);
  gtk_widget_destroy(dialog);
  if (done) done(std::move(result));
}

void ComplainMissingFolder(GtkWindow* chooser, const std::string& folder) {
  const std::string text = "The folder \"" + DisplayPath(folder) + "\" does not exist.";
  GtkWidget* box =
      gtk_message_dialog_new(chooser, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Save As");
  AnnounceWhenActive(box, text);
  MarkOwnDialog(box);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void OnSaveResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<SaveState*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    FinishSave(GTK_WIDGET(dialog), state, std::nullopt);
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GText filename(gtk_file_chooser_get_filename(chooser));
  if (!filename) return;  // nothing local chosen yet: the dialog stays
  GText folder(g_path_get_dirname(filename.get()));
  if (!IsFolder(folder.get())) {
    ComplainMissingFolder(GTK_WINDOW(dialog), folder.get());
    return;
  }
  SaveDialogResult result;
  result.path = filename.get();
  GtkFileFilter* inUse = gtk_file_chooser_get_filter(chooser);
  for (size_t i = 0; i < state->filters.size(); ++i) {
    if (state->filters[i] == inUse) result.filterIndex = static_cast<int>(i) + 1;
  }
  FinishSave(GTK_WIDGET(dialog), state, std::move(result));
}

void OnSaveDestroy(GtkWidget* dialog, gpointer data) {
  FinishSave(dialog, static_cast<SaveState*>(data), std::nullopt);
}

}  // namespace

void GtkBackend::ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) {
  const GtkMessageType type = MessageTypeFor(request.type);
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  int defaultResponse = GTK_RESPONSE_OK;
  if ((request.type & MB_TYPEMASK) == MB_YESNO) {
    buttons = GTK_BUTTONS_YES_NO;
    defaultResponse = GTK_RESPONSE_YES;
  } else if ((request.type & MB_TYPEMASK) == MB_OKCANCEL) {
    buttons = GTK_BUTTONS_OK_CANCEL;
  }
  const std::string text = DisplayText(request.text);
  GtkWidget* dialog =
      gtk_message_dialog_new(OwnerWindow(request.owner), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  const std::string caption = DisplayText(request.caption);
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  FitCaption(dialog, caption);
  AddIcon(GTK_MESSAGE_DIALOG(dialog), type);
  // As in the classic box, Enter answers with the first button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
  if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultResponse)) {
    gtk_widget_grab_focus(first);
  }
  PlaceOverOwner(GTK_WINDOW(dialog), OwnerWindow(request.owner));
  auto* state = new BoxState{request.type, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(OnBoxResponse), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnBoxDestroy), state);
  // A reader may take the new box's accessibles for dead ones and say only
  // its button; the text still reaches it through the announcement.
  AnnounceWhenActive(dialog, text);
  Opened(dialog);
  gtk_widget_show(dialog);
}

void GtkBackend::CloseModal() {
  // Destroying it answers through the destroy handler, which the core ignores.
  if (!OpenModals().empty()) gtk_widget_destroy(OpenModals().back());
}

void GtkBackend::ShowSaveDialog(const SaveDialogRequest& request,
                                std::function<void(std::optional<SaveDialogResult>)> done) {
  const std::string title = request.title.empty() ? "Save As" : DisplayText(request.title);
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), OwnerWindow(request.owner), GTK_FILE_CHOOSER_ACTION_SAVE,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);

  auto* state = new SaveState{{}, std::move(done)};
  for (const auto& [description, patterns] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, DisplayText(description).c_str());
    gtk_file_filter_add_custom(filter,
                               GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               MatchesFilter, new std::string(patterns), FreePatterns);
    gtk_file_chooser_add_filter(chooser, filter);
    state->filters.push_back(filter);
  }
  if (!state->filters.empty()) {
    const size_t index =
        request.filterIndex >= 1 && static_cast<size_t>(request.filterIndex) <= state->filters.size()
            ? static_cast<size_t>(request.filterIndex) - 1
            : 0;
    gtk_file_chooser_set_filter(chooser, state->filters[index]);
  }

  const InitialLocation start = SplitInitialPath(request.initialPath, IsFolder);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, DisplayPath(start.name).c_str());

  PlaceOverOwner(GTK_WINDOW(dialog), OwnerWindow(request.owner));
  g_signal_connect(dialog, "response", G_CALLBACK(OnSaveResponse), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnSaveDestroy), state);
  Opened(dialog);
  gtk_widget_show(dialog);
}

}  // namespace platform::gtk
