// Save As on a small screen, on X11 and on Wayland (weston nested in the
// private X server): the dialog must fit the work area of the monitor it
// opens on and stay with the main window, also when the file chooser
// remembers a size from a larger screen. One test program per display kind:
// GTK chooses its display once per process.
#include <gtest/gtest.h>

#include <optional>

#include "platform/window/gtk/gtk_backend.h"
#include "tests/gtk/fake_core.h"
#include "tests/gtk/private_display.h"
#include "tests/gtk/pump_until.h"

#ifndef TINDREL_TEST_WAYLAND
#include <gdk/gdkx.h>
// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform::gtk {
namespace {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

#ifndef TINDREL_TEST_WAYLAND
bool Inside(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

#endif

std::string Describe(const GdkRectangle& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

class DialogPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testdisplay::Require(kScreenWidth, kScreenHeight), "");
#ifdef TINDREL_TEST_WAYLAND
    ASSERT_EQ(testdisplay::RequireWeston(), "");
#endif
    fake::Core::Get().Clear();
    std::string error;
    ASSERT_TRUE(backend_.Open(&error)) << error;
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(),
                                                              "org.gtk.Settings.FileChooser", TRUE);
    ASSERT_NE(schema, nullptr) << "GTK's file chooser settings are not installed";
    g_settings_schema_unref(schema);
    chooserSettings_ = g_settings_new("org.gtk.Settings.FileChooser");
  }

  void TearDown() override {
    if (top_) backend_.DestroyNative(*top_);
    backend_.Pump(0);
    if (chooserSettings_) g_object_unref(chooserSettings_);
    fake::Core::Get().Clear();
  }

  template <typename Done>
  bool PumpUntil(Done done) {
    return testdisplay::PumpUntil(backend_, done);
  }

  GtkWindow* MainWindow(RECT rect) {
    top_ = &fake::Core::Get().AddWindow(ControlKind::TopLevel, nullptr, rect, WS_SYSMENU);
    top_->text = "Tindrel V1.0";
    backend_.CreateNative(*top_);
    top_->visible = true;
    backend_.ShowChanged(*top_);
    return GTK_WINDOW(NativeOf(*top_)->widget.get());
  }

  static GtkFileChooserDialog* TheDialog() {
    GtkFileChooserDialog* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_FILE_CHOOSER_DIALOG(l->data);
    }
    g_list_free(list);
    return found;
  }

  // What the user sees of a window, in root coordinates where the display
  // tells them (X11), without the shadow a client-side frame draws around it.
  static GdkRectangle Frame(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    if (gtk_style_context_has_class(style, "csd")) {
      // The window's own child and title bar span what is drawn.
      GtkAllocation content;
      gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
      GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(window));
      GdkRectangle drawn = content;
      if (titlebar && gtk_widget_get_visible(titlebar)) {
        GtkAllocation bar;
        gtk_widget_get_allocation(titlebar, &bar);
        gdk_rectangle_union(&drawn, &bar, &drawn);
      }
      return {frame.x + drawn.x, frame.y + drawn.y, drawn.width, drawn.height};
    }
    return frame;
  }

  GtkBackend backend_;
  Window* top_ = nullptr;
  GSettings* chooserSettings_ = nullptr;
};

TEST_F(DialogPlacementTest, SaveAsFitsTheWorkAreaAndStaysOverTheMainWindow) {
  struct Case {
    const char* name;
    RECT main;
    int rememberedWidth, rememberedHeight;  // -1: nothing remembered
  };
  const Case cases[] = {
      {"nothing remembered", {100, 100, 425, 240}, -1, -1},
      {"remembered from a larger screen", {100, 100, 425, 240}, 1400, 1000},
      {"main window in the lower right corner", {460, 400, 785, 540}, 1400, 1000},
      {"remembered just wider than the screen", {40, 40, 365, 180}, kScreenWidth + 1, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_settings_set(chooserSettings_, "window-size", "(ii)", c.rememberedWidth, c.rememberedHeight);
    GtkWindow* main = MainWindow(c.main);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); }));

    std::vector<std::optional<SaveDialogResult>> results;
    backend_.ShowSaveDialog(SaveDialogRequest{top_->handle, {{"Wave Files (*.wav)", "*.wav"}}, 1, "", ""},
                            [&](std::optional<SaveDialogResult> r) { results.push_back(std::move(r)); });
    GtkFileChooserDialog* dialog = TheDialog();
    ASSERT_NE(dialog, nullptr);
    GtkWidget* widget = GTK_WIDGET(dialog);
    // Mapped, and laid out at the size the display gave it.
    ASSERT_TRUE(PumpUntil([&] {
      if (!gtk_widget_get_mapped(widget)) return false;
      GtkAllocation a;
      gtk_widget_get_allocation(widget, &a);
      GdkWindow* gdk = gtk_widget_get_window(widget);
      return gdk_window_is_viewable(gdk) && a.width == gdk_window_get_width(gdk) &&
             a.height == gdk_window_get_height(gdk);
    }));
    backend_.Pump(0);

    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* mainMonitor =
        gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(main)));
    ASSERT_NE(mainMonitor, nullptr);
    EXPECT_EQ(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget)), mainMonitor);
    GdkRectangle area;
    gdk_monitor_get_workarea(mainMonitor, &area);
    const GdkRectangle frame = Frame(widget);
    EXPECT_LE(frame.width, area.width) << Describe(frame) << " in " << Describe(area);
    EXPECT_LE(frame.height, area.height) << Describe(frame) << " in " << Describe(area);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main);

#ifndef TINDREL_TEST_WAYLAND
    // As the X server has it: transient for the main window, inside the
    // work area and over the main window.
    Display* x = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(widget));
    ::Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(x, GDK_WINDOW_XID(gtk_widget_get_window(widget)), &owner));
    EXPECT_EQ(owner, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main))));
    EXPECT_TRUE(Inside(frame, area)) << Describe(frame) << " in " << Describe(area);
    const GdkRectangle mainFrame = Frame(GTK_WIDGET(main));
    EXPECT_TRUE(gdk_rectangle_intersect(&frame, &mainFrame, nullptr))
        << Describe(frame) << " away from the main window at " << Describe(mainFrame);
#endif

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    backend_.DestroyNative(*top_);
    top_ = nullptr;
    backend_.Pump(0);
    fake::Core::Get().Clear();
  }
}

}  // namespace
}  // namespace platform::gtk

// The file chooser's name completion keeps the names it matched (GTK's own
// leak, not the backend's); everything else must be freed. Only full stacks
// reach from glib's allocator to GTK's completion.
extern "C" const char* __lsan_default_suppressions() { return "leak:gtk_entry_completion_complete\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
