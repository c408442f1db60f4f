// The GTK backend against real GTK on a private X server, driven through its
// contract by a stand-in core.
#include "platform/window/gtk/gtk_backend.h"
#include "platform/window/gtk/gtk_surface.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <filesystem>

#include "tests/gtk/fake_core.h"
#include "tests/gtk/private_display.h"
#include "tests/gtk/pump_until.h"

namespace platform::gtk {
namespace {

using fake::Input;

// Builds a square icon whose pixels all have one opaque colour, stored as four bytes each in the
// order red, green, blue, alpha. A size of 32 gives 1024 pixels and 4096 bytes. One flat colour
// lets a test recognise an icon from a single pixel.
Icon SolidIcon(int size, uint8_t r, uint8_t g, uint8_t b) {
  Icon icon{size, size, {}};
  for (int i = 0; i < size * size; ++i) icon.rgba.insert(icon.rgba.end(), {r, g, b, 255});
  return icon;
}

// The ampersands mark the access keys, which the menu bar test expects back as GTK underscores.
// The entries carry the ids 1 to 5 from top to bottom, so activating them in order must post
// exactly that sequence. The separator has id 0 and an empty text and posts nothing.
std::shared_ptr<Menu> RecorderMenu() {
  auto menu = std::make_shared<Menu>();
  menu->items = {
      {"&File",
       0,
       false,
       {{"Specify &FileName", 1, false, {}, false},
        {"&Start recording", 2, false, {}, false},
        {"", 0, true, {}, false},
        {"E&xit", 3, false, {}, false}},
       true},
      {"&Help", 0, false, {{"&How to use", 4, false, {}, false}, {"&About", 5, false, {}, false}}, true},
  };
  return menu;
}

struct MainWindow {
  Window* top;
  Window* statusLabel;
  Window* status;
  Window* edit;
  Window* stop;
  Window* pause;
  Window* record;
  Window* choose;
  // The seven controls in the order of their creation, for checks that treat them all alike.
  std::vector<Window*> children;
};

class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Require answers with an empty string when the display is ready; otherwise its text appears
    // in the failure.
    ASSERT_EQ(testdisplay::Require(), "");
    core().Clear();
    std::string error;
    ASSERT_TRUE(backend_.Open(&error)) << error;
    // A blinking cursor and animations would cause redraws and delays that depend on the clock.
    // This has to follow Open, because GTK has default settings only once a display is open.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations", FALSE,
                 nullptr);
  }

  void TearDown() override {
    // Children before parents, as the core does.
    std::vector<Window*> order;
    // The map is sorted by handle and says nothing about parentage, so two passes are needed:
    // first everything that is not a top level, then the top levels.
    for (auto& [hwnd, window] : core().windows) {
      if (window->kind != ControlKind::TopLevel) order.push_back(window.get());
    }
    for (auto& [hwnd, window] : core().windows) {
      if (window->kind == ControlKind::TopLevel) order.push_back(window.get());
    }
    // The native widgets go first, then the pump, and the records last: DestroyNative takes a
    // reference to the record, and work left over from the destruction may still run in the pump.
    for (Window* window : order) backend_.DestroyNative(*window);
    backend_.Pump(0);
    core().Clear();
  }

  static fake::Core& core() { return fake::Core::Get(); }

  template <typename Done>
  bool PumpUntil(Done done) {
    return testdisplay::PumpUntil(backend_, done);
  }

  // Adds a child record and has the backend build its widget. Class name, styles and text are
  // filled in before CreateNative, so the widget is created from a complete record. Font, image
  // and accessible name come later through their own Changed calls, as in BuildMainWindow.
  Window& AddChild(HWND parent, ControlKind kind, const char* className, RECT rect, DWORD style, int id,
                   const char* text, DWORD exStyle = 0) {
    Window& window = core().AddWindow(kind, parent, rect, style, id);
    window.className = className;
    window.exStyle = exStyle;
    window.text = text;
    backend_.CreateNative(window);
    return window;
  }

  // The recorder's window as the program builds it.
  MainWindow BuildMainWindow() {
    MainWindow w{};
    // The rectangle covers the whole window with its frame: 425 - 100 = 325 wide and 240 - 100 =
    // 140 high, the size the program asks for in CreateMainWindow. The children's rectangles below
    // are relative to the client area instead.
    Window& top =
        core().AddWindow(ControlKind::TopLevel, nullptr, {100, 100, 425, 240}, WS_SYSMENU | WS_MINIMIZEBOX);
    top.className = "RecWinClass";
    top.text = "Tindrel V1.0";
    top.menu = RecorderMenu();
    // Both icon fields hold the same handle, and the geometry test expects GTK to list that icon
    // once, not twice.
    top.icon = top.smallIcon = core().AddIcon(SolidIcon(32, 200, 0, 0));
    backend_.CreateNative(top);
    w.top = &top;
    const DWORD text = WS_CHILD | WS_VISIBLE | SS_WORDELLIPSIS;
    const DWORD button = WS_CHILD | WS_VISIBLE | BS_ICON;
    w.statusLabel =
        &AddChild(top.handle, ControlKind::Static, "static", {110, 55, 143, 66}, text, 0, "Status:");
    w.status = &AddChild(top.handle, ControlKind::Static, "static", {147, 55, 197, 69}, text, 0, "Idle");
    w.edit = &AddChild(top.handle, ControlKind::Edit, "edit", {10, 15, 282, 40},
                       WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 8, "", WS_EX_CLIENTEDGE);
    // This is the program moving the focus, not the user. The backend must carry it out without
    // reporting it as FocusMoved, and several tests check that no such input exists after the
    // build.
    backend_.FocusChanged(w.edit);
    w.stop = &AddChild(top.handle, ControlKind::Button, "button", {15, 50, 40, 75}, button, 7, "Stop");
    w.pause = &AddChild(top.handle, ControlKind::Button, "button", {45, 50, 70, 75}, button, 9, "Pause");
    w.record = &AddChild(top.handle, ControlKind::Button, "button", {75, 50, 100, 75}, button, 2, "Record");
    w.choose =
        &AddChild(top.handle, ControlKind::Button, "button", {285, 15, 308, 38}, button, 1, "Choose file");
    w.children = {w.statusLabel, w.status, w.edit, w.stop, w.pause, w.record, w.choose};
    // Each button gets its own green value, handed out in the order of the loop below: Stop 30,
    // Pause 60, Record 90 and Choose 120. The geometry test reads 90 back from the Record button
    // and so proves that no images were swapped.
    const uint8_t shades[] = {30, 60, 90, 120};
    int i = 0;
    for (Window* b : {w.stop, w.pause, w.record, w.choose}) {
      b->image = core().AddIcon(SolidIcon(16, 0, shades[i++], 0));
      backend_.ImageChanged(*b);
    }
    const HFONT font = core().AddFont(Font{8, 6, FW_NORMAL, false, false, false, "MS Sans Serif"});
    for (Window* t : {w.edit, w.status, w.statusLabel}) {
      t->font = font;
      backend_.FontChanged(*t);
    }
    w.edit->accessibleName = "Output file";
    backend_.AccessibilityChanged(*w.edit);
    // The link to the label is what makes this static a status line: the backend then announces
    // its changes to a screen reader and relates the two accessibles to each other. The label has
    // no such link and stays an ordinary static.
    w.status->statusLabel = w.statusLabel->handle;
    backend_.AccessibilityChanged(*w.status);
    // Showing comes last, so the first layout already covers all the children with their fonts and
    // images.
    top.visible = true;
    backend_.ShowChanged(top);
    return w;
  }

  // Waits until the window is mapped and the container of the controls has its final client size.
  // In these tests the frame takes 3 pixels at the left, right and bottom and 41 at the top, so
  // 325 x 140 leaves 325 - 6 = 319 by 140 - 44 = 96. Allocations read before this may still be
  // provisional.
  bool Settled(const MainWindow& w) {
    return PumpUntil([&] {
      GtkAllocation a;
      gtk_widget_get_allocation(TopLevelOf(*w.top)->fixed, &a);
      return gtk_widget_get_mapped(Widget(*w.top)) && a.width == 319 && a.height == 96;
    });
  }

  static GtkWidget* Widget(const Window& window) { return NativeOf(window)->widget.get(); }

  GtkBackend backend_;
};

// Finds the visible top-level windows of one GTK type. Hidden ones are skipped, so a dialog that
// is closed but not yet freed does not count. The pointers are borrowed, and a window may be
// destroyed by the next pump.
template <typename T>
std::vector<T*> Toplevels(GType type) {
  std::vector<T*> found;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found.push_back(reinterpret_cast<T*>(l->data));
    }
  }
  // Frees the list nodes only; GTK keeps the windows.
  g_list_free(list);
  return found;
}

// Walks the widget tree and gathers the icon names of the visible images. An image without a name,
// such as one made from a pixbuf, adds nothing, so an empty result means that no named icon shows.
void CollectImages(GtkWidget* widget, std::vector<std::string>* names) {
  if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget)) {
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
    if (name) names->push_back(name);
  }
  if (GTK_IS_CONTAINER(widget)) {
    // Unlike gtk_container_foreach, forall also visits the internal children that a composite
    // widget adds for itself, where a dialog's icon could sit. The callback is a plain function
    // pointer, so the list travels through the data argument.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          CollectImages(child, static_cast<std::vector<std::string>*>(data));
        },
        names);
  }
}

// >>no display: runs first, before anything in this process opens one.
TEST(GtkBackendNoDisplay, OpenReportsTheMissingDisplay) {
  // Without DISPLAY the message names no display; with one that cannot be reached it names it.
  // Number 4711 stands for a server that is not running.
  const struct {
    const char* display;
    const char* message;
  } cases[] = {{nullptr, "cannot open display"}, {":4711", "cannot open display: :4711"}};
  for (const auto& c : cases) {
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    // GDK could otherwise connect to a Wayland session of the desktop the tests run on, and Open
    // would succeed.
    unsetenv("WAYLAND_DISPLAY");
    GtkBackend backend;
    std::string error;
    EXPECT_FALSE(backend.Open(&error));
    EXPECT_EQ(error, c.message);
  }
}

// >>the run's font: each run names its sans-serif in a fontconfig file of its
// own (tests/gtk/fonts/); a machine without that font fails here rather
// than test another.
std::string SansSerifOfThisRun() {
  // Returns the family that the run's fontconfig file prefers for sans-serif. The result is empty
  // when the variable is unset, the file cannot be read or the pattern is not found, and the test
  // below turns each of these into a failure.
  const char* file = std::getenv("FONTCONFIG_FILE");
  if (!file) return "";
  gchar* text = nullptr;
  if (!g_file_get_contents(file, &text, nullptr, nullptr)) return "";
  GMatchInfo* match = nullptr;
  // The captured group is the first family inside the prefer element that directly follows the
  // sans-serif family, with only white space between them. Further preferred families after it are
  // ignored.
  GRegex* named = g_regex_new("<family>sans-serif</family>\\s*<prefer><family>([^<]+)</family>",
                              G_REGEX_MULTILINE, GRegexMatchFlags(0), nullptr);
  std::string family;
  if (g_regex_match(named, text, GRegexMatchFlags(0), &match)) {
    gchar* found = g_match_info_fetch(match, 1);
    family = found;
    g_free(found);
  }
  // GLib fills in the match info even when nothing matched, so it is freed outside the condition.
  // It refers to the searched text without copying it, so the text is freed after it.
  g_match_info_free(match);
  g_regex_unref(named);
  g_free(text);
  return family;
}

TEST(GtkTestFont, SansSerifIsTheFontThisRunNames) {
  const std::string wanted = SansSerifOfThisRun();
  ASSERT_FALSE(wanted.empty()) << "FONTCONFIG_FILE names no sans-serif: run the GTK tests through ctest";
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  // Programs reach the same font by two names, Pango's own Sans and fontconfig's sans-serif. Both
  // must lead to the run's font, or the tests would measure text in different fonts.
  for (const char* family : {"Sans", "sans-serif"}) {
    PangoFontDescription* asked = pango_font_description_from_string(family);
    // An absolute size is in device units, so the choice of font does not depend on the display's
    // resolution.
    pango_font_description_set_absolute_size(asked, 8 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(map, context, asked);
    ASSERT_NE(font, nullptr) << family;
    // Describing the loaded font gives the family that was really chosen after substitution; the
    // description asked for would only repeat the alias.
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_EQ(pango_font_description_get_family(got), wanted) << family;
    pango_font_description_free(got);
    g_object_unref(font);
    pango_font_description_free(asked);
  }
  // The context belongs to this test, but the default font map belongs to Pango and must not be
  // released.
  g_object_unref(context);
}

// >>window
TEST_F(GtkBackendTest, MainWindowKeepsTheProgramsGeometry) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  GtkWindow* top = GTK_WINDOW(Widget(*w.top));
  EXPECT_STREQ(gtk_window_get_title(top), "Tindrel V1.0");
  EXPECT_FALSE(gtk_window_get_resizable(top));
  GdkWMDecoration decorations;
  ASSERT_TRUE(gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(top)), &decorations));
  EXPECT_TRUE(decorations & GDK_DECOR_MINIMIZE);
  // GDK_DECOR_ALL must be absent too: when that bit is set, the other bits name the decorations to
  // leave out, and the check for the minimize box above would mean the opposite.
  EXPECT_FALSE(decorations & (GDK_DECOR_MAXIMIZE | GDK_DECOR_RESIZEH | GDK_DECOR_ALL));
  GList* icons = gtk_window_get_icon_list(top);
  ASSERT_EQ(g_list_length(icons), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
  g_list_free(icons);

  // Allocations count from the window's own origin, above the menu bar, while the program's
  // rectangles count from the client area. Subtracting the container's position brings them
  // together: Stop, at {15, 50, 40, 75}, must lie 15 and 50 pixels from it and measure 25 x 25.
  GtkAllocation fixed;
  gtk_widget_get_allocation(TopLevelOf(*w.top)->fixed, &fixed);
  for (Window* child : w.children) {
    GtkAllocation a;
    gtk_widget_get_allocation(Widget(*child), &a);
    EXPECT_EQ(a.x - fixed.x, child->rect.left) << child->text;
    EXPECT_EQ(a.y - fixed.y, child->rect.top) << child->text;
    EXPECT_EQ(a.width, child->rect.right - child->rect.left) << child->text;
    EXPECT_EQ(a.height, child->rect.bottom - child->rect.top) << child->text;
  }
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Widget(*w.status))), "Idle");
  EXPECT_EQ(gtk_widget_get_tooltip_text(Widget(*w.record)), nullptr) << "the buttons show no text";
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(Widget(*w.record))), "Record");
  GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(Widget(*w.record)))));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 16);
  // The second byte of the first pixel is green, and 90 is the third of the four shades given out
  // by BuildMainWindow.
  EXPECT_EQ(gdk_pixbuf_get_pixels(shown)[1], 90);  // the Record icon's green
  EXPECT_TRUE(fake::InputsOf(Input::Post).empty());
  EXPECT_TRUE(fake::InputsOf(Input::FocusMoved).empty()) << "the program's own focus came back";
}

TEST_F(GtkBackendTest, ControlFontBecomesTheWidgetsFont) {
  MainWindow w = BuildMainWindow();
  const struct {
    // The classic face name must become the desktop's sans-serif, while a family the system knows
    // is kept. A negative height counts by its absolute value: 8 gives 8 x 72 / 96 = 6 points and
    // -13 gives 9.75 points, in Pango units 6144 and 9984.
    Font font;
    std::string family;
    PangoWeight weight;
  } cases[] = {
      {Font{8, 6, FW_NORMAL, false, false, false, "MS Sans Serif"}, backend_.DesktopSans(),
       PANGO_WEIGHT_NORMAL},
      {Font{-13, 0, FW_BOLD, false, false, false, "Monospace"}, "Monospace", PANGO_WEIGHT_BOLD},
  };
  for (const auto& c : cases) {
    w.status->font = core().AddFont(c.font);
    backend_.FontChanged(*w.status);
    GtkStyleContext* style = gtk_widget_get_style_context(Widget(*w.status));
    PangoFontDescription* font = nullptr;
    // The style context hands out a copy of the font description, which the caller frees.
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_FONT, &font, nullptr);
    ASSERT_NE(font, nullptr);
    // Only the start is compared, so a list with fallback families after the wanted one passes
    // too.
    EXPECT_EQ(std::string(pango_font_description_get_family(font)).rfind(c.family, 0), 0u)
        << pango_font_description_get_family(font);
    // CSS pixels come back as points, at CSS's fixed 96 pixels per inch.
    EXPECT_EQ(pango_font_description_get_size(font), std::abs(c.font.height) * PANGO_SCALE * 72 / 96);
    EXPECT_EQ(pango_font_description_get_weight(font), c.weight);
    pango_font_description_free(font);
  }
}

TEST_F(GtkBackendTest, TextControlsKeepTheProgramsRectangleWhateverTheFont) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  // Each unlike the one before, and last the program's own.
  const Font fonts[] = {
      Font{20, 0, FW_BOLD, false, false, false, "MS Sans Serif"},
      Font{-13, 0, FW_NORMAL, true, false, false, "Monospace"},
      Font{8, 6, FW_NORMAL, false, false, false, "MS Sans Serif"},
  };
  // Far wider than the 50 pixels of the status rectangle, so a label that grew with its text would
  // show up here.
  w.status->text = "Recording for a long while";
  backend_.TextChanged(*w.status);
  const std::vector<Window*> texts = {w.edit, w.status, w.statusLabel};
  // Counts the layouts of the three text controls together. A font change takes effect only at
  // GTK's next layout, and checking earlier would look at the old allocation and pass without
  // proving anything.
  int layouts = 0;
  for (Window* t : texts) {
    g_signal_connect(Widget(*t), "size-allocate",
                     G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer n) { ++*static_cast<int*>(n); }),
                     &layouts);
  }
  for (const Font& font : fonts) {
    const HFONT handle = core().AddFont(font);
    // Set back before the fonts change, so layouts from the round before cannot satisfy the wait
    // below.
    layouts = 0;
    for (Window* t : texts) {
      t->font = handle;
      backend_.FontChanged(*t);
    }
    ASSERT_TRUE(PumpUntil([&] { return layouts >= static_cast<int>(texts.size()); }))
        << "no layout after the font changed";
    GtkAllocation fixed;
    gtk_widget_get_allocation(TopLevelOf(*w.top)->fixed, &fixed);
    for (Window* t : texts) {
      // The program's rectangle moved into window coordinates, the ones that allocation and clip
      // use.
      const GdkRectangle rect{
          static_cast<int>(t->rect.left) + fixed.x, static_cast<int>(t->rect.top) + fixed.y,
          static_cast<int>(t->rect.right - t->rect.left), static_cast<int>(t->rect.bottom - t->rect.top)};
      GtkAllocation a;
      gtk_widget_get_allocation(Widget(*t), &a);
      EXPECT_TRUE(gdk_rectangle_equal(&a, &rect))
          << t->className << " at " << font.height << " px: " << a.width << "x" << a.height;
      // What does not fit is cut off at the rectangle, not drawn beyond it.
      GtkAllocation clip;
      // The clip is the area the widget may paint, which can be larger than its allocation. Hence
      // the separate check: a correct allocation alone would not rule out text drawn over the
      // neighbours.
      gtk_widget_get_clip(Widget(*t), &clip);
      EXPECT_TRUE(clip.x >= rect.x && clip.y >= rect.y && clip.x + clip.width <= rect.x + rect.width &&
                  clip.y + clip.height <= rect.y + rect.height)
          << t->className << " at " << font.height << " px draws over " << clip.width << "x" << clip.height;
    }
  }
}

// Reads the whole text as an assistive tool would; an end of -1 means up to the last character.
// ATK returns a new string, which is copied and freed, and null becomes an empty text.
std::string TextOf(AtkObject* object) {
  gchar* text = atk_text_get_text(ATK_TEXT(object), 0, -1);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// What a screen reader hears: the notifications that show.
gboolean CollectAnnouncement(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  // The values are the emitting object, the name of the state and whether it was set or cleared.
  // Every path returns TRUE, because FALSE would take the hook out after its first call.
  if (count < 3) return TRUE;
  auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
  const char* state = g_value_get_string(&values[1]);
  if (atk_object_get_role(object) == ATK_ROLE_NOTIFICATION && state && std::string(state) == "showing" &&
      g_value_get_boolean(&values[2])) {
    static_cast<std::vector<std::string>*>(data)->push_back(atk_object_get_name(object));
  }
  return TRUE;
}

// The program blinks its status by setting an empty text in turn with the real one. For the eye
// the label vanishes, but for a reader the last real text must stay, and its return must not be
// announced again.
TEST_F(GtkBackendTest, ReaderHearsEachNewStatusOnceAndNeverABlank) {
  MainWindow w = BuildMainWindow();
  AtkObject* status = gtk_widget_get_accessible(Widget(*w.status));
  AtkObject* label = gtk_widget_get_accessible(Widget(*w.statusLabel));
  EXPECT_EQ(atk_object_get_role(status), ATK_ROLE_STATUSBAR);
  // ATK hands out the relation set with a reference for the caller, so each of the two sets is
  // released after its check.
  AtkRelationSet* relations = atk_object_ref_relation_set(status);
  EXPECT_TRUE(atk_relation_set_contains_target(relations, ATK_RELATION_LABELLED_BY, label));
  g_object_unref(relations);
  relations = atk_object_ref_relation_set(label);
  EXPECT_TRUE(atk_relation_set_contains_target(relations, ATK_RELATION_LABEL_FOR, status));
  g_object_unref(relations);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(Widget(*w.edit))), "Output file");
  // The canvas lies in the widget tree only for drawing, and this role tells readers to pass over
  // it.
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(TopLevelOf(*w.top)->canvas->widget())),
            ATK_ROLE_REDUNDANT_OBJECT);

  std::vector<std::string> heard;
  // An emission hook sees the signal from every object in the process, and detail 0 covers every
  // state name. That is why the collector filters by role and state.
  const guint signal = g_signal_lookup("state-change", ATK_TYPE_OBJECT);
  const gulong hook = g_signal_add_emission_hook(signal, 0, CollectAnnouncement, &heard, nullptr);
  // A recording with its blink, a pause, a resume and a stop, then the
  // same text once more.
  const struct {
    const char* text;
    const char* read;  // what the reader reads of the status
    bool seen;
    // The list grows from step to step. Recording after a blank adds nothing, but Recording after
    // Paused is added again, even with a blank in between: what counts is the last text that was
    // not empty.
    std::vector<std::string> heard;  // all announced so far
  } steps[] = {
      {"", "Idle", false, {}},
      {"Recording", "Recording", true, {"Recording"}},
      {"", "Recording", false, {"Recording"}},
      {"Recording", "Recording", true, {"Recording"}},
      {"Paused", "Paused", true, {"Recording", "Paused"}},
      {"", "Paused", false, {"Recording", "Paused"}},
      {"Recording", "Recording", true, {"Recording", "Paused", "Recording"}},
      {"Idle", "Idle", true, {"Recording", "Paused", "Recording", "Idle"}},
      {"Idle", "Idle", true, {"Recording", "Paused", "Recording", "Idle"}},
  };
  for (const auto& step : steps) {
    w.status->text = step.text;
    backend_.TextChanged(*w.status);
    EXPECT_EQ(TextOf(status), step.read) << "after \"" << step.text << "\"";
    EXPECT_STREQ(atk_object_get_name(status), step.read) << "after \"" << step.text << "\"";
    // A blank status is made transparent and not emptied, which is how its accessible text
    // survives.
    EXPECT_EQ(gtk_widget_get_opacity(Widget(*w.status)) > 0, step.seen) << "after \"" << step.text << "\"";
    EXPECT_EQ(heard, step.heard) << "after \"" << step.text << "\"";
  }
  // The hook holds a pointer to the local list and would outlive this test, so it has to go before
  // the list does.
  g_signal_remove_emission_hook(signal, hook);

  // A static that is no status line goes blank for everyone.
  w.statusLabel->text = "";
  backend_.TextChanged(*w.statusLabel);
  EXPECT_EQ(TextOf(label), "");
}

// The backend never closes the window by itself: it posts WM_SYSCOMMAND with SC_CLOSE and leaves
// the decision to the program, which asks the user first. The window must therefore still be
// visible afterwards.
TEST_F(GtkBackendTest, CloseBoxAsksTheCoreAndKeepsTheWindow) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  gtk_window_close(GTK_WINDOW(Widget(*w.top)));
  // GTK delivers the close request from an idle callback, so the post appears only after some
  // pumping.
  ASSERT_TRUE(PumpUntil([] { return !fake::InputsOf(Input::Post).empty(); }));
  const Input close = fake::InputsOf(Input::Post).front();
  EXPECT_EQ(close.hwnd, w.top->handle);
  EXPECT_EQ(close.message, WM_SYSCOMMAND);
  EXPECT_EQ(close.wParam, WPARAM{SC_CLOSE});
  EXPECT_EQ(close.lParam, 0);
  EXPECT_TRUE(gtk_widget_get_visible(Widget(*w.top)));
}

TEST_F(GtkBackendTest, MinimizeAndRestoreReachTheCore) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  // Drops the inputs from building and showing the window, so that only the reactions to the
  // events below are examined.
  core().inputs.clear();
  // What the window manager reports; the test server has none to ask.
  for (bool iconified : {true, true, false}) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    // Freeing the event releases its window, so the event needs a reference of its own.
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Widget(*w.top))));
    event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
    event->window_state.new_window_state = iconified ? GDK_WINDOW_STATE_ICONIFIED : GdkWindowState(0);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // Three events go in, minimized, minimized again and restored, and two reports must come out.
  // The core would otherwise take the repeated state for a new change.
  const std::vector<Input> changes = fake::InputsOf(Input::Minimized);
  ASSERT_EQ(changes.size(), 2u) << "a repeated state was reported again";
  EXPECT_TRUE(changes[0].minimized);
  EXPECT_FALSE(changes[1].minimized);
  EXPECT_EQ(changes[1].hwnd, w.top->handle);
  // The order matters here: the request to paint must follow the report of the restore, so it is
  // the very last input.
  const Input& last = core().inputs.back();
  EXPECT_EQ(last.kind, Input::Invalidate) << "a restored window is not painted again";
  EXPECT_EQ(last.hwnd, w.top->handle);
}

// In GTK an insensitive parent greys everything inside it. A disabled top level, as behind a modal
// box, must keep its normal look, so the edit control stays sensitive, while a control disabled by
// itself does turn grey.
TEST_F(GtkBackendTest, DisablingTheTopLevelKeepsItsLookButDisablesControls) {
  MainWindow w = BuildMainWindow();
  w.top->enabled = false;
  backend_.EnabledChanged(*w.top);
  w.record->enabled = false;
  backend_.EnabledChanged(*w.record);
  EXPECT_TRUE(gtk_widget_is_sensitive(Widget(*w.edit)));
  EXPECT_FALSE(gtk_widget_is_sensitive(Widget(*w.record)));
}

// >>menu
TEST_F(GtkBackendTest, MenuBarMirrorsTheMenuAndPostsItsCommands) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  // The menu is flattened into one list, each popup title followed by its entries and a dash for a
  // separator, so that one comparison covers texts, order and nesting.
  std::vector<std::string> layout;
  std::vector<GtkMenuItem*> leaves;
  GList* popups = gtk_container_get_children(GTK_CONTAINER(TopLevelOf(*w.top)->menuBar));
  for (GList* p = popups; p; p = p->next) {
    layout.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(p->data)));
    GList* items =
        gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(p->data))));
    for (GList* i = items; i; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        layout.push_back("-");
        continue;
      }
      layout.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
      EXPECT_TRUE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(i->data)));
      leaves.push_back(GTK_MENU_ITEM(i->data));
    }
    g_list_free(items);
  }
  g_list_free(popups);
  EXPECT_EQ(layout, (std::vector<std::string>{"_File", "Specify _FileName", "_Start recording", "-", "E_xit",
                                              "_Help", "_How to use", "_About"}));

  for (GtkMenuItem* item : leaves) gtk_menu_item_activate(item);
  std::vector<WPARAM> commands;
  for (const Input& post : fake::InputsOf(Input::Post)) {
    EXPECT_EQ(post.hwnd, w.top->handle);
    EXPECT_EQ(post.message, WM_COMMAND);
    // A zero lParam tells a menu command from a button's, which carries the button's handle there.
    // Menu entry 2 and the Record button share the id 2, so this is the only difference between
    // them besides the notification code.
    EXPECT_EQ(post.lParam, 0);
    commands.push_back(post.wParam);
  }
  EXPECT_EQ(commands, (std::vector<WPARAM>{1, 2, 3, 4, 5}));
}

TEST_F(GtkBackendTest, AltLetterOpensItsMenu) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  GList* popups = gtk_container_get_children(GTK_CONTAINER(TopLevelOf(*w.top)->menuBar));
  // Index 1 is the Help popup, whose title carries the access key H.
  GtkWidget* help = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(popups, 1)));
  g_list_free(popups);
  testdisplay::PressKeys(gtk_widget_get_window(Widget(*w.top)), {GDK_KEY_h}, /*alt=*/true);
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(help); }));
  // Closes the menu again, so that its grab on the input does not last into the teardown.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(TopLevelOf(*w.top)->menuBar));
}

// >>controls
TEST_F(GtkBackendTest, TabAndSpaceReachTheButtons) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(Widget(*w.top))), Widget(*w.edit));
  EXPECT_TRUE(fake::InputsOf(Input::FocusMoved).empty()) << "the program's own focus change came back";

  // Tab takes the focus from the edit control to a button and Space presses it. Which button comes
  // next is GTK's choice, so the test takes it from the last FocusMoved report and expects the
  // click to name the same one.
  testdisplay::PressKeys(gtk_widget_get_window(Widget(*w.top)), {GDK_KEY_Tab, GDK_KEY_space});
  ASSERT_TRUE(PumpUntil([] { return !fake::InputsOf(Input::Post).empty(); }));
  const std::vector<Input> moved = fake::InputsOf(Input::FocusMoved);
  ASSERT_FALSE(moved.empty());
  const HWND focused = moved.back().hwnd;
  EXPECT_NE(focused, w.edit->handle);
  const Window* button = WindowFromHandle(focused);
  ASSERT_NE(button, nullptr);
  const Input click = fake::InputsOf(Input::Post).front();
  EXPECT_EQ(click.hwnd, w.top->handle);
  EXPECT_EQ(click.message, WM_COMMAND);
  // The low word is the control's id and the high word the notification. BN_CLICKED is 0, so for
  // Stop, with id 7, the whole value would be 7.
  EXPECT_EQ(click.wParam, MAKEWPARAM(button->id, BN_CLICKED));
  EXPECT_EQ(click.lParam, reinterpret_cast<LPARAM>(focused));
}

TEST_F(GtkBackendTest, EditBoxReportsTypingButNotTheProgramsText) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  GtkEntry* entry = GTK_ENTRY(Widget(*w.edit));
  // Long enough in the entry's own font to need twice the box.
  std::string path = "/home/ann";
  const auto widthOf = [&](const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(entry), text.c_str());
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
  };
  // The box is 282 - 10 = 272 pixels wide, so the path grows until its text takes at least 544.
  // Measuring in the entry's own font keeps this true whatever font the run uses.
  const int boxWidth = w.edit->rect.right - w.edit->rect.left;
  while (widthOf(path) < 2 * boxWidth) path += "/a rather long folder name";
  // The byte 0xFF never occurs in valid UTF-8, but a Linux file name may contain it. GTK accepts
  // only valid text, so the backend has to convert the path while keeping its readable start.
  w.edit->text = path + "/take \xff.wav";
  backend_.TextChanged(*w.edit);
  const std::string shown = gtk_entry_get_text(entry);
  EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr));
  EXPECT_EQ(shown.rfind("/home/ann/", 0), 0u);
  backend_.ScrollTextToEnd(*w.edit);
  // The position counts characters and not bytes, hence g_utf8_strlen on the text as shown.
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)),
            static_cast<int>(g_utf8_strlen(shown.c_str(), -1)));
  // The end of the text lies inside the box: scrolled by at least what does
  // not fit.
  const int textWidth = widthOf(shown);
  int offset = 0;
  // The entry scrolls at a later layout, so the offset is polled. It must reach at least the
  // text's width less the box's width, the part that cannot fit.
  EXPECT_TRUE(PumpUntil([&] {
    g_object_get(entry, "scroll-offset", &offset, nullptr);
    return offset >= textWidth - boxWidth;
  })) << "the end of a long path is not in view: scrolled "
      << offset << " of " << textWidth << " px";
  EXPECT_TRUE(fake::InputsOf(Input::TextEdited).empty());

  // These two calls go to the widget directly, behind the backend's back, as typing does, so they
  // must be reported. Only the last report is compared, because clearing the entry may cause one
  // too.
  gtk_entry_set_text(entry, "");
  int position = 0;
  gtk_editable_insert_text(GTK_EDITABLE(entry), "ab", -1, &position);
  const std::vector<Input> edits = fake::InputsOf(Input::TextEdited);
  ASSERT_FALSE(edits.empty());
  EXPECT_EQ(edits.back().hwnd, w.edit->handle);
  EXPECT_EQ(edits.back().text, "ab");
}

TEST_F(GtkBackendTest, FocusMovedByTheUserIsReportedAndDestroyingStaysQuiet) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  gtk_widget_grab_focus(Widget(*w.pause));
  std::vector<Input> moved = fake::InputsOf(Input::FocusMoved);
  // Exactly one report is expected, for the control that gained the focus and none for the edit
  // control that lost it.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].hwnd, w.pause->handle);

  core().inputs.clear();
  // Destroying the focused widget makes GTK move the focus on its own. The record is forgotten
  // before the pump, so a late report would concern a control the core no longer knows.
  backend_.DestroyNative(*w.pause);
  core().Forget(w.pause->handle);
  backend_.Pump(0);
  EXPECT_TRUE(fake::InputsOf(Input::FocusMoved).empty()) << "the focus lost with the button came back";
}

// >>surface
// What the display shows at a point of the client area, as 0xRRGGBB.
uint32_t OnScreen(GtkWidget* canvas, int x, int y) {
  // The canvas is drawn on the window of its parent, so its allocation is the offset from that
  // window to the client area.
  GtkAllocation at;
  gtk_widget_get_allocation(canvas, &at);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(canvas), at.x + x, at.y + y, 1, 1);
  // With the top byte set, this value can equal no real colour.
  if (!shot) return 0xFFFFFFFFu;
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  // Packs the three bytes with red on top, so pure green reads 0x00FF00.
  const uint32_t rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

// A surface starts out in the face colour, so what the program leaves
// undrawn inside what it draws (a column the scope's trace reaches) matches
// the theme around it.
TEST_F(GtkBackendTest, FaceColorIsTheThemesWindowBackground) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  const COLORREF face = backend_.FaceColor();
  // A COLORREF keeps red in its lowest byte, the reverse of what OnScreen returns, so the parts
  // are put together anew: RGB(1, 2, 3) is 0x030201 there and 0x010203 here.
  const uint32_t rgb = (uint32_t{GetRValue(face)} << 16) | (uint32_t{GetGValue(face)} << 8) | GetBValue(face);
  // The point 250, 90 used below lies in the client area but under every control, the lowest of
  // which ends at 75, so only the background can show there.
  GtkWidget* canvas = TopLevelOf(*w.top)->canvas->widget();
  // Shown once GTK has drawn its next frame.
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(canvas, 250, 90) == rgb; }))
      << std::hex << OnScreen(canvas, 250, 90) << " on the screen, " << rgb << " as the face colour";
}

TEST_F(GtkBackendTest, SurfaceShowsOnlyWhatTheProgramDrew) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  auto surface = std::make_unique<Surface>();
  surface->width = 325;
  surface->height = 140;
  // The surface covers the whole window with its frame. Everything is magenta except the rectangle
  // that counts as drawn, so magenta on the screen betrays a pixel that was shown without being
  // presented.
  surface->pixels.assign(325 * 140, RGB(255, 0, 255));
  for (int y = 95; y < 130; ++y) {
    for (int x = 210; x < 310; ++x) surface->pixels[y * 325 + x] = RGB(0, 0, 0);
  }
  // A single green pixel in the black area proves the offset: 250, 112 in the window is 250 - 3 =
  // 247 and 112 - 41 = 71 in the client area.
  surface->pixels[112 * 325 + 250] = RGB(0, 255, 0);
  w.top->surface = std::move(surface);
  GtkWidget* canvas = TopLevelOf(*w.top)->canvas->widget();

  // Which part of the canvas a GTK redraw paints.
  std::optional<GdkRectangle> redrawn;
  auto onDraw = +[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
    GdkRectangle clip;
    gdk_cairo_get_clip_rectangle(cr, &clip);
    *static_cast<std::optional<GdkRectangle>*>(data) = clip;
    return FALSE;
  };
  // Runs after the canvas's own drawing and notes the clip of each redraw. The first redraw, of
  // the whole canvas, is waited for and cleared, so that a later value can only come from a
  // Present.
  const gulong handler = g_signal_connect_after(canvas, "draw", G_CALLBACK(onDraw), &redrawn);
  gtk_widget_queue_draw(canvas);
  ASSERT_TRUE(PumpUntil([&] { return redrawn.has_value(); }));
  redrawn.reset();

  auto onScreen = [&](int x, int y) { return OnScreen(canvas, x, y); };

  // Where no control lies, a change is on the display at once, with no
  // redraw by GTK and no wait for its next frame.
  backend_.Present(*w.top, RECT{210, 95, 310, 130});
  // Checked before anything is pumped, so the pixels below must have reached the display inside
  // Present itself.
  EXPECT_FALSE(redrawn.has_value());
  // The first and the last pixel of the rectangle: 210, 95 less the frame is 207, 54, and the last
  // one inside, 309, 129, is 306, 88. The points checked further down, 206, 54 and 207, 89, lie
  // just outside it.
  EXPECT_EQ(onScreen(207, 54), 0x000000u);
  EXPECT_EQ(onScreen(306, 88), 0x000000u);
  EXPECT_EQ(onScreen(247, 71), 0x00FF00u);
  EXPECT_NE(onScreen(206, 54), 0xFF00FFu) << "drawn outside what changed";
  EXPECT_NE(onScreen(207, 89), 0xFF00FFu);

  // Under a control GTK redraws just that part, so the control stays on top.
  backend_.Present(*w.top, RECT{150, 96, 200, 110});
  ASSERT_TRUE(PumpUntil([&] { return redrawn.has_value(); }));
  // The rectangle {150, 96, 200, 110} less the frame of 3 and 41 starts at 147, 55 and is 50 x 14,
  // exactly the status control's place. Nothing beyond it may be redrawn.
  EXPECT_EQ(redrawn->x, 147);
  EXPECT_EQ(redrawn->y, 55);
  EXPECT_EQ(redrawn->width, 50);
  EXPECT_EQ(redrawn->height, 14);
  g_signal_handler_disconnect(canvas, handler);

  // Draws the canvas alone into an empty image of the client size. Pixels it leaves untouched stay
  // 0, fully transparent, which the screen cannot show because the theme's background fills them.
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 319, 96));
  cairo_t* cr = cairo_create(image.get());
  gtk_widget_draw(canvas, cr);
  cairo_destroy(cr);
  // Cairo requires the flush before the pixel memory is read directly.
  cairo_surface_flush(image.get());
  auto pixel = [&](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    // The stride counts bytes, so the row is found on the byte pointer, and only then does x count
    // whole pixels of 32 bits.
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(image.get()))[x];
  };
  EXPECT_EQ(pixel(207, 54), 0xFF000000u);
  EXPECT_EQ(pixel(306, 88), 0xFF000000u);
  EXPECT_EQ(pixel(247, 71), 0xFF00FF00u);
  EXPECT_EQ(pixel(206, 54), 0u) << "painted outside what was drawn";
  EXPECT_EQ(pixel(207, 89), 0u);
  EXPECT_EQ(pixel(0, 0), 0u);

  // A change that covers the whole window paints only the client part.
  backend_.Present(*w.top, RECT{-5, -5, 400, 400});
  cr = cairo_create(image.get());
  gtk_widget_draw(canvas, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  // Both corners now show magenta, because the oversized rectangle counts everything as drawn. The
  // parts of it outside the client area are cut off without shifting the picture.
  EXPECT_EQ(pixel(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(pixel(318, 95), 0xFFFF00FFu);
}

// >>message box
TEST_F(GtkBackendTest, MessageBoxAnswersLikeTheClassicBox) {
  // The ways a box can end: a button, the Escape key, the close box, destruction without any
  // response, and the core closing it. Each must give one answer, and without a button that is OK
  // for a box with only OK, and No for a Yes and No box.
  enum Action { Respond, Escape, CloseBox, Vanish, Dismiss };
  const struct {
    UINT type;
    Action action;
    // Used only with Respond; the other actions leave it at 0.
    int response;
    int answer;
    GtkMessageType messageType;
    const char* icon;
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, Respond, GTK_RESPONSE_OK, IDOK, GTK_MESSAGE_INFO, "dialog-information"},
      {MB_OK, Escape, 0, IDOK, GTK_MESSAGE_OTHER, nullptr},
      {MB_YESNO | MB_ICONWARNING, Respond, GTK_RESPONSE_YES, IDYES, GTK_MESSAGE_WARNING, "dialog-warning"},
      {MB_YESNO | MB_ICONWARNING, Respond, GTK_RESPONSE_NO, IDNO, GTK_MESSAGE_WARNING, "dialog-warning"},
      {MB_YESNO | MB_ICONWARNING, Escape, 0, IDNO, GTK_MESSAGE_WARNING, "dialog-warning"},
      {MB_YESNO, CloseBox, 0, IDNO, GTK_MESSAGE_OTHER, nullptr},
      {MB_YESNO, Vanish, 0, IDNO, GTK_MESSAGE_OTHER, nullptr},
      {MB_OK | MB_ICONINFORMATION, Dismiss, 0, IDOK, GTK_MESSAGE_INFO, "dialog-information"},
  };
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " action " << c.action);
    // A list and not a single value, so that a second call of the callback would be noticed.
    std::vector<int> answers;
    backend_.ShowMessageBox(MessageBoxRequest{w.top->handle, "Are you sure?", "Close", c.type},
                            [&](int answer) { answers.push_back(answer); });
    // The box is already visible when ShowMessageBox returns, which shows that the call does not
    // wait for the answer.
    auto boxes = Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_EQ(boxes.size(), 1u);
    GtkMessageDialog* box = boxes[0];
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Close");
    gchar* text = nullptr;
    GtkMessageType type;
    g_object_get(box, "text", &text, "message-type", &type, nullptr);
    EXPECT_STREQ(text, "Are you sure?");
    g_free(text);
    EXPECT_EQ(type, c.messageType);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(Widget(*w.top)));
    std::vector<std::string> images;
    CollectImages(GTK_WIDGET(box), &images);
    EXPECT_EQ(images, c.icon ? std::vector<std::string>{c.icon} : std::vector<std::string>{});

    switch (c.action) {
      case Respond:
        gtk_dialog_response(GTK_DIALOG(box), c.response);
        break;
      case Escape:
        // GtkDialog binds the Escape key to this signal, so emitting it stands for the key press.
        g_signal_emit_by_name(box, "close");
        break;
      case CloseBox:
        gtk_window_close(GTK_WINDOW(box));
        break;
      case Vanish:
        gtk_widget_destroy(GTK_WIDGET(box));
        break;
      case Dismiss:
        backend_.CloseModal();
        break;
    }
    ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }));
    // One more pump after the first answer gives a repeated answer or a box left behind the chance
    // to appear before the two checks.
    backend_.Pump(0);
    EXPECT_EQ(answers, std::vector<int>{c.answer});
    EXPECT_TRUE(Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG).empty());
  }
}

// Sends the window a focus event as the window manager would, since the private server has none.
// The event is handled before the call returns, and the window must already be realized, because
// the event refers to its GDK window.
void SendFocus(GtkWidget* window, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The notifications that show, as a reader reads them: later, when it gets
// to their events.
gboolean CollectAnnouncer(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  if (count < 3) return TRUE;
  auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
  const char* state = g_value_get_string(&values[1]);
  if (atk_object_get_role(object) == ATK_ROLE_NOTIFICATION && state && std::string(state) == "showing" &&
      g_value_get_boolean(&values[2])) {
    // Keeps the object instead of its name, so the test can ask for the name later, after other
    // announcements. An object reused too early would then show the wrong text.
    static_cast<std::vector<AtkObject*>*>(data)->push_back(object);
  }
  return TRUE;
}

// The names a reader is told of as they change, which its copies follow.
gboolean CollectNameChange(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  // The second value points to a structure with the property's name and its new value. The type is
  // checked before the string is read, because the structure serves properties of every type.
  if (count < 2) return TRUE;
  auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
  auto* change = static_cast<AtkPropertyValues*>(g_value_get_pointer(&values[1]));
  if (atk_object_get_role(object) == ATK_ROLE_NOTIFICATION && change && change->property_name &&
      std::string(change->property_name) == "accessible-name" && G_VALUE_HOLDS_STRING(&change->new_value)) {
    static_cast<std::vector<std::string>*>(data)->push_back(g_value_get_string(&change->new_value));
  }
  return TRUE;
}

// A reader that takes the new box's accessibles for dead ones (Orca 48
// does, when their proxies reuse a dead one's address) still hears the
// text: through an announcement it has known alive since the status line
// spoke, once the box is active, and only once; the status announced just
// before still reads as it was when the reader gets to it.
TEST_F(GtkBackendTest, MessageBoxTextIsAnnouncedOnceWhenTheBoxIsActive) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  std::vector<AtkObject*> shown;
  const guint signal = g_signal_lookup("state-change", ATK_TYPE_OBJECT);
  const gulong hook = g_signal_add_emission_hook(signal, 0, CollectAnnouncer, &shown, nullptr);
  std::vector<std::string> told;
  const guint changeSignal = g_signal_lookup("property-change", ATK_TYPE_OBJECT);
  const gulong changeHook = g_signal_add_emission_hook(changeSignal, 0, CollectNameChange, &told, nullptr);
  // Asks each collected object for its present name, not the one it had when it was shown.
  auto read = [&] {
    std::vector<std::string> names;
    for (AtkObject* object : shown) names.push_back(atk_object_get_name(object));
    return names;
  };
  w.status->text = "Recording";
  backend_.TextChanged(*w.status);
  const std::string text = "The recording device was lost. The recording so far is saved.";
  std::vector<int> answers;
  w.status->text = "Idle";
  backend_.TextChanged(*w.status);
  backend_.ShowMessageBox(MessageBoxRequest{w.top->handle, text, "Tindrel V1.0", MB_OK | MB_ICONERROR},
                          [&](int answer) { answers.push_back(answer); });
  auto boxes = Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_EQ(boxes.size(), 1u);
  GtkWidget* box = GTK_WIDGET(boxes[0]);
  // Two announcements were made, Recording and then Idle, but both entries read Idle: the status
  // line reuses one object and renames it. Had the box's text been announced already, there would
  // be a third entry.
  EXPECT_EQ(read(), (std::vector<std::string>{"Idle", "Idle"})) << "announced before the box was active";
  // Before it is mapped the box may have no GDK window for the focus events to refer to.
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(box); }));
  // Activation as the window manager gives it, twice over.
  for (bool in : {true, false, true}) SendFocus(box, in);
  backend_.Pump(0);
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(box)));
  // The box's text comes from another object than the status. With a shared one, all three entries
  // would read the new text, and a slow reader would lose the Idle it had yet to fetch. The second
  // activation adds nothing.
  EXPECT_EQ(read(), (std::vector<std::string>{"Idle", "Idle", text}));
  EXPECT_EQ(told, (std::vector<std::string>{"Recording", "Idle", text}));
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }));
  g_signal_remove_emission_hook(signal, hook);
  g_signal_remove_emission_hook(changeSignal, changeHook);
}

// >>save dialog
class SaveDialogTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    GtkBackendTest::SetUp();
    gchar* folder = g_dir_make_tmp("tindrel-save-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    folder_ = folder;
    g_free(folder);
  }
  // The widgets go first, so no open dialog still looks at the folder when it is deleted. The
  // error code keeps a failed removal from throwing.
  void TearDown() override {
    GtkBackendTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Filters are counted from 1, so an index of 2 starts with All Files and 1 with Wave Files. An
  // empty initial path asks for no particular folder or name.
  SaveDialogRequest Request(HWND owner, const std::string& initialPath, int filterIndex) {
    return SaveDialogRequest{
        owner, {{"Wave Files (*.wav)", "*.wav"}, {"All Files (*.*)", "*.*"}}, filterIndex, initialPath, ""};
  }

  // Answers null both for no dialog and for more than one, so a dialog opened twice fails the
  // tests as well.
  GtkFileChooserDialog* TheDialog() {
    auto dialogs = Toplevels<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
  }

  std::string folder_;
};

TEST_F(SaveDialogTest, StartsWhereAskedAndReturnsThePathAndFilter) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  std::vector<std::optional<SaveDialogResult>> results;
  backend_.ShowSaveDialog(Request(w.top->handle, folder_ + "/take one.wav", 2),
                          [&](std::optional<SaveDialogResult> r) { results.push_back(std::move(r)); });
  GtkFileChooserDialog* dialog = TheDialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(Widget(*w.top)));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_local_only(chooser));
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "take one.wav");
  g_free(name);
  // The chooser loads its folder in the background and may report none at first, hence the pumping
  // and the check for null.
  EXPECT_TRUE(PumpUntil([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current && folder_ == current;
    g_free(current);
    return there;
  }));

  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 2u);
  // The chooser keeps its filters; only the list is freed, after both pointers have been taken
  // from it.
  auto* wave = GTK_FILE_FILTER(filters->data);
  auto* all = GTK_FILE_FILTER(filters->next->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(wave), "Wave Files (*.wav)");
  EXPECT_EQ(gtk_file_chooser_get_filter(chooser), all);
  auto accepts = [](GtkFileFilter* filter, const char* file) {
    GtkFileFilterInfo info{};
    info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    const std::string path = std::string("/music/") + file;
    info.filename = path.c_str();
    info.display_name = file;
    return gtk_file_filter_filter(filter, &info) != FALSE;
  };
  // The pattern must ignore case, as the program expects from Windows, although GTK's own patterns
  // tell capitals apart.
  EXPECT_TRUE(accepts(wave, "TAKE.WAV"));
  EXPECT_FALSE(accepts(wave, "notes.txt"));
  // On Windows the pattern *.* matches every file, even one without a dot, so it must not be taken
  // literally.
  EXPECT_TRUE(accepts(all, "README"));

  // The name has characters beyond ASCII and must come back byte for byte. The literal is split
  // because the letter e is a hexadecimal digit and would otherwise be read as part of the escape
  // before it.
  const std::string chosen =
      "gr\xc3\xb6\xc3\x9f"
      "e.wav";
  gtk_file_chooser_set_current_name(chooser, chosen.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(results[0]->path, folder_ + "/" + chosen);
  EXPECT_EQ(results[0]->filterIndex, 2);
  backend_.Pump(0);
  EXPECT_EQ(TheDialog(), nullptr);
}

TEST_F(SaveDialogTest, CancelAndCloseAnswerNothing) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  // Both ways out must give exactly one answer that holds no value, which the program can tell
  // from a chosen path.
  for (bool closeBox : {false, true}) {
    std::vector<std::optional<SaveDialogResult>> results;
    backend_.ShowSaveDialog(Request(w.top->handle, "", 1),
                            [&](std::optional<SaveDialogResult> r) { results.push_back(std::move(r)); });
    GtkFileChooserDialog* dialog = TheDialog();
    ASSERT_NE(dialog, nullptr);
    if (closeBox) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    backend_.Pump(0);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].has_value());
    EXPECT_EQ(TheDialog(), nullptr);
  }
}

TEST_F(SaveDialogTest, FolderMustExist) {
  MainWindow w = BuildMainWindow();
  ASSERT_TRUE(Settled(w));
  const std::string sub = folder_ + "/sub";
  ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
  std::vector<std::optional<SaveDialogResult>> results;
  backend_.ShowSaveDialog(Request(w.top->handle, sub + "/take.wav", 1),
                          [&](std::optional<SaveDialogResult> r) { results.push_back(std::move(r)); });
  GtkFileChooserDialog* dialog = TheDialog();
  ASSERT_NE(dialog, nullptr);
  // The folder may be removed only after the chooser has really entered it. Otherwise the chooser
  // could fall back to another folder, and the test would not reach the case it is about.
  ASSERT_TRUE(PumpUntil([&] {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool there = current && sub == current;
    g_free(current);
    return there;
  }));
  ASSERT_EQ(g_rmdir(sub.c_str()), 0);

  // The complaint may run a loop of its own, so it is answered from inside.
  struct Complaints {
    GtkWindow* chooser;
    int seen = 0;
  } complaints{GTK_WINDOW(dialog)};
  // The timer runs on the default main loop, so it also fires while GTK waits in a nested loop
  // inside gtk_dialog_response. Code placed after that call could not answer such a box.
  const guint answerer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Complaints*>(data);
        for (GtkMessageDialog* box : Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG)) {
          // Only boxes that belong to the chooser are answered; others are left alone.
          if (gtk_window_get_transient_for(GTK_WINDOW(box)) != c->chooser) continue;
          ++c->seen;
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        }
        return G_SOURCE_CONTINUE;
      },
      &complaints);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(PumpUntil(
      [&] { return complaints.seen > 0 && Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
  // The timer would go on firing with a pointer to the local structure, so it is removed before
  // that goes away.
  g_source_remove(answerer);
  EXPECT_TRUE(results.empty()) << "accepted a file in a folder that is gone";
  // After the complaint the same dialog must still be open, so the user can pick another folder.
  EXPECT_EQ(TheDialog(), dialog);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // No pump comes before this check: the answer has to arrive while the response is being handled,
  // and a refused attempt before it must not have left one of its own.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].has_value());
  backend_.Pump(0);
  EXPECT_TRUE(Toplevels<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG).empty());
}

}  // namespace
}  // namespace platform::gtk

// GTK, GLib, fontconfig and friends keep caches for the life of the process;
// only leaks that stay inside them are forgiven.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this function by its fixed name at the start and reads one rule per line.
  // Each pattern matches any part of a name, so libpango covers libpangocairo as well. Without the
  // sanitizer nothing calls it.
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libharfbuzz.so\nleak:libgdk_pixbuf\nleak:libatk\nleak:libX11.so\nleak:libepoxy\n";
}
