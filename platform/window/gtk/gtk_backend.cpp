// GTK 3 window backend: the loop and the windows.
// Implements: display connection, the monotonic clock, Pump/Wake on the
// default GLib context (which the PulseAudio driver shares), the fixed-size
// top-level window with its icon, menu bar and client area, close box,
// minimize/restore, showing, focus in both directions, and the hand-off of
// controls, surface and dialogs to the other files.
// Leaves out: window positions (the window manager places the window),
// resizing and maximizing (the window is fixed-size), children of children,
// window classes other than the top level, "static", "edit" and "button".
#include "platform/window/gtk/gtk_backend.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/window/gtk/app_id.h"
#include "platform/window/gtk/gtk_accessibility.h"
#include "platform/window/gtk/gtk_controls.h"
#include "platform/window/gtk/gtk_convert.h"
#include "platform/window/gtk/gtk_foreign_loops.h"
#include "platform/window/gtk/gtk_menu.h"
#include "platform/window/gtk/gtk_session.h"
#include "platform/window/gtk/gtk_surface.h"

namespace platform::gtk {

namespace {

// How much a Pump(0) handles at most, so a flood of native events cannot
// keep the message queue from being served.
constexpr int kMaxPendingPerPump = 64;

const char kHwndKey[] = "tindrel-hwnd";

HWND HwndOfWidget(GtkWidget* widget) {
  for (; widget; widget = gtk_widget_get_parent(widget)) {
    if (auto hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), kHwndKey))) return hwnd;
  }
  return nullptr;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  // The core decides: WM_CLOSE may ask first, and DefWindowProcA destroys.
  input::Post(native->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;
}

// The top-level record a handler connected through NativeWindow::Connect.
NativeTopLevel* TopLevelData(gpointer data) {
  return static_cast<NativeTopLevel*>(static_cast<NativeWindow*>(data));
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  NativeTopLevel* native = TopLevelData(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconified == native->iconified) return FALSE;
  native->iconified = iconified;
  input::Minimized(native->hwnd, iconified);
  if (!iconified) input::Invalidate(native->hwnd);
  return FALSE;
}

// Not resizable is not enough for every window manager to drop the maximize
// box; the Motif hints say it outright.
void OnRealize(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  gdk_window_set_functions(window, GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(
      window, GdkWMDecoration(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU | GDK_DECOR_MINIMIZE));
}

gboolean OnMap(GtkWidget*, GdkEvent*, gpointer data) {
  input::Invalidate(static_cast<NativeWindow*>(data)->hwnd);
  return FALSE;
}

void OnSetFocus(GtkWindow*, GtkWidget* focus, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  if (native->backend.applying()) return;
  HWND target = focus ? HwndOfWidget(focus) : nullptr;
  input::FocusMoved(target ? target : native->hwnd);
}

std::vector<Ref<GdkPixbuf>> ClassIcons(const Window& window) {
  std::vector<Ref<GdkPixbuf>> icons;
  if (auto large = PixbufFromIcon(window.icon)) icons.push_back(std::move(large));
  if (window.smallIcon != window.icon) {
    if (auto small = PixbufFromIcon(window.smallIcon)) icons.push_back(std::move(small));
  }
  return icons;
}

}  // namespace

// >>records
NativeWindow::NativeWindow(GtkBackend& owner, HWND handle, GtkWidget* w)
    : backend(owner), hwnd(handle), widget(Ref<GtkWidget>::Sink(w)) {
  g_object_set_data(G_OBJECT(w), kHwndKey, hwnd);
}

NativeWindow::~NativeWindow() {
  GtkBackend::Applying quiet(backend);
  for (gpointer instance : connected) g_signal_handlers_disconnect_by_data(instance, this);
  if (widget) gtk_widget_destroy(widget.get());
}

void NativeWindow::Connect(gpointer instance, const char* signal, GCallback handler, bool after) {
  g_signal_connect_data(instance, signal, handler, this, nullptr, after ? G_CONNECT_AFTER : GConnectFlags(0));
  if (std::find(connected.begin(), connected.end(), instance) == connected.end())
    connected.push_back(instance);
}

NativeWindow* NativeOf(const Window& window) { return static_cast<NativeWindow*>(window.native); }

NativeWindow* NativeOf(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window ? NativeOf(*window) : nullptr;
}

// The canvas goes before the widgets, with what its presenter made on them.
NativeTopLevel::~NativeTopLevel() = default;

NativeTopLevel* TopLevelOf(const Window& window) {
  return window.kind == ControlKind::TopLevel ? static_cast<NativeTopLevel*>(NativeOf(window)) : nullptr;
}

NativeTopLevel* TopLevelOf(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window ? TopLevelOf(*window) : nullptr;
}

GtkWindow* OwnerWindow(HWND owner) {
  for (const Window* window = WindowFromHandle(owner); window; window = WindowFromHandle(window->parent)) {
    if (window->kind == ControlKind::TopLevel) {
      NativeWindow* native = NativeOf(*window);
      return native ? GTK_WINDOW(native->widget.get()) : nullptr;
    }
  }
  return nullptr;
}

// >>loop
bool GtkBackend::Open(std::string* error) {
  assert(!opened_ && "the window system is opened once");
  // GTK takes the Wayland app id and the X11 WM_CLASS name from the program
  // name, and the class from the program class, whose default would be
  // capitalized.
  g_set_prgname(kAppId);
  // Nothing here draws with OpenGL, and probing for it loads the GL driver
  // (with llvmpipe, LLVM itself): two thirds of the resident memory. A user's
  // own setting still wins.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "cannot open display";
    const char* display = g_getenv("DISPLAY");
    if (display && *display) *error += std::string(": ") + display;
    return false;
  }
  gdk_set_program_class(kAppId);
  // Where no compiled-in icon is given (Wayland takes none), the theme's.
  gtk_window_set_default_icon_name(kAppId);
  WatchSessionEnd();
  ServeQueueInForeignLoops();
  opened_ = true;
  return true;
}

uint64_t GtkBackend::NowMs() { return static_cast<uint64_t>(g_get_monotonic_time() / 1000); }

COLORREF GtkBackend::FaceColor() {
  // What the theme paints behind a top-level window's contents, so that the
  // parts of a surface the program never drew into match the rest.
  if (!faceColor_) {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(pixel);
    GtkStyleContext* style = gtk_widget_get_style_context(probe);
    // A shown top-level window carries this class; the probe is never shown.
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_BACKGROUND);
    gtk_render_background(style, cr, -8, -8, 16, 16);
    cairo_destroy(cr);
    cairo_surface_flush(pixel);
    const uint32_t rgb = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(pixel));
    cairo_surface_destroy(pixel);
    gtk_widget_destroy(probe);
    faceColor_ = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  }
  return *faceColor_;
}

void GtkBackend::Pump(int timeoutMs) {
  if (DisplayGone()) return;
  if (timeoutMs == 0) {
    for (int i = 0; i < kMaxPendingPerPump && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return;
  }
  // One turn of the loop by hand, as g_main_context_iteration makes it, so
  // that the wait can end at the next timer without a timeout source being
  // made and destroyed fifty times a second.
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) {
    g_main_context_iteration(context, TRUE);
    return;
  }
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint wait = -1;
  gint count = 0;
  for (;;) {
    count = g_main_context_query(context, priority, &wait, polls_.data(), static_cast<gint>(polls_.size()));
    if (count <= static_cast<gint>(polls_.size())) break;
    polls_.resize(static_cast<size_t>(count));
  }
  if (timeoutMs > 0 && (wait < 0 || wait > timeoutMs)) wait = timeoutMs;
  g_main_context_get_poll_func(context)(polls_.data(), static_cast<guint>(count), wait);
  if (g_main_context_check(context, priority, polls_.data(), count)) g_main_context_dispatch(context);
  g_main_context_release(context);
}

void GtkBackend::Wake() { g_main_context_wakeup(nullptr); }

const std::string& GtkBackend::DesktopSans() {
  if (desktopSans_.empty()) {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    PangoFontDescription* description = pango_font_description_from_string(name ? name : "Sans");
    const char* family = pango_font_description_get_family(description);
    desktopSans_ = family && *family ? family : "Sans";
    pango_font_description_free(description);
    g_free(name);
  }
  return desktopSans_;
}

// >>windows
void GtkBackend::CreateNative(Window& window) {
  assert(opened_ && "windows need the window system");
  assert(!window.native && "a window is mirrored once");
  if (window.kind == ControlKind::TopLevel) {
    CreateTopLevel(window);
    return;
  }
  NativeTopLevel* parent = TopLevelOf(window.parent);
  if (!parent) return;  // only direct children of a top-level window
  NativeWindow* control = CreateControl(*this, window, parent->fixed);
  window.native = control;
  parent->canvas->ControlsChanged();
}

void GtkBackend::CreateTopLevel(Window& window) {
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* native = new NativeTopLevel(*this, window.handle, top);
  window.native = static_cast<NativeWindow*>(native);
  GtkWindow* gtkWindow = GTK_WINDOW(top);
  gtk_window_set_title(gtkWindow, DisplayText(window.text).c_str());
  gtk_window_set_resizable(gtkWindow, FALSE);
  gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_NORMAL);

  std::vector<Ref<GdkPixbuf>> icons = ClassIcons(window);
  GList* iconList = nullptr;
  for (auto& icon : icons) iconList = g_list_append(iconList, icon.get());
  gtk_window_set_icon_list(gtkWindow, iconList);
  g_list_free(iconList);

  // Whole-window coordinates put the client area below the classic frame,
  // caption and menu bar; the native frame and menu bar take their own room.
  const int menuHeight = window.menu ? kMenuBar : 0;
  const int clientWidth = std::max(0, static_cast<int>(window.rect.right - window.rect.left) - 2 * kFrame);
  const int clientHeight = std::max(
      0, static_cast<int>(window.rect.bottom - window.rect.top) - 2 * kFrame - kCaption - menuHeight);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(top), column);
  if (window.menu) {
    native->menuBar = BuildMenuBar(*window.menu, window.handle);
    gtk_box_pack_start(GTK_BOX(column), native->menuBar, FALSE, FALSE, 0);
  }
  native->fixed = NewClientArea();
  gtk_widget_set_size_request(native->fixed, clientWidth, clientHeight);
  gtk_box_pack_start(GTK_BOX(column), native->fixed, FALSE, FALSE, 0);
  native->canvas = std::make_unique<Canvas>(native->fixed, clientWidth, clientHeight, kFrame,
                                            kFrame + kCaption + menuHeight);
  KeepOutOfReadersWay(native->canvas->widget());
  gtk_widget_show_all(column);

  native->Connect(top, "realize", G_CALLBACK(OnRealize), /*after=*/true);
  native->Connect(top, "delete-event", G_CALLBACK(OnDelete));
  native->Connect(top, "window-state-event", G_CALLBACK(OnWindowState));
  native->Connect(top, "map-event", G_CALLBACK(OnMap));
  native->Connect(top, "set-focus", G_CALLBACK(OnSetFocus));
  if (window.visible) ShowChanged(window);
}

void GtkBackend::DestroyNative(Window& window) {
  delete NativeOf(window);
  window.native = nullptr;
  if (window.kind == ControlKind::TopLevel) return;
  if (NativeTopLevel* parent = TopLevelOf(window.parent)) parent->canvas->ControlsChanged();
}

void GtkBackend::ShowChanged(Window& window) {
  NativeWindow* native = NativeOf(window);
  if (!native) return;
  GtkWidget* widget = native->widget.get();
  if (window.kind != ControlKind::TopLevel) {
    gtk_widget_set_visible(widget, window.visible);
    if (NativeTopLevel* parent = TopLevelOf(window.parent)) parent->canvas->ControlsChanged();
    return;
  }
  if (!window.visible) {
    gtk_widget_hide(widget);
    return;
  }
  const bool iconified = TopLevelOf(window)->iconified;
  if (!gtk_widget_get_visible(widget)) gtk_window_present(GTK_WINDOW(widget));
  if (window.minimized && !iconified) gtk_window_iconify(GTK_WINDOW(widget));
  if (!window.minimized && iconified) gtk_window_deiconify(GTK_WINDOW(widget));
}

void GtkBackend::TextChanged(Window& window) {
  NativeWindow* native = NativeOf(window);
  if (!native) return;
  Applying quiet(*this);
  if (window.kind == ControlKind::TopLevel) {
    gtk_window_set_title(GTK_WINDOW(native->widget.get()), DisplayText(window.text).c_str());
  } else if (NativeControl* control = ControlOf(window)) {
    ApplyControlText(*control, window);
  }
}

void GtkBackend::FontChanged(Window& window) {
  if (NativeControl* native = ControlOf(window); native && native->css) ApplyControlFont(*native, window);
}

void GtkBackend::ImageChanged(Window& window) {
  if (NativeControl* native = ControlOf(window); native && window.kind == ControlKind::Button) {
    ApplyButtonImage(*native, window);
  }
}

void GtkBackend::EnabledChanged(Window& window) {
  NativeWindow* native = NativeOf(window);
  // A top-level window is disabled only under a modal box, which GTK already
  // keeps modal; greying the whole window would only look broken.
  if (!native || window.kind == ControlKind::TopLevel) return;
  gtk_widget_set_sensitive(native->widget.get(), window.enabled);
}

void GtkBackend::FocusChanged(Window* focused) {
  NativeWindow* native = focused ? NativeOf(*focused) : nullptr;
  if (!native) return;
  Applying quiet(*this);
  if (focused->kind == ControlKind::TopLevel) {
    gtk_window_set_focus(GTK_WINDOW(native->widget.get()), nullptr);
  } else {
    gtk_widget_grab_focus(native->widget.get());
  }
}

void GtkBackend::ScrollTextToEnd(Window& edit) {
  NativeWindow* native = NativeOf(edit);
  if (!native || !GTK_IS_ENTRY(native->widget.get())) return;
  Applying quiet(*this);
  gtk_editable_set_position(GTK_EDITABLE(native->widget.get()), -1);
}

void GtkBackend::AccessibilityChanged(Window& window) {
  if (NativeControl* native = ControlOf(window)) ApplyAccessibility(*native, window);
}

void GtkBackend::Present(Window& topLevel, const RECT& dirty) {
  NativeTopLevel* native = TopLevelOf(topLevel);
  if (native && topLevel.surface) native->canvas->Present(*topLevel.surface, dirty);
}

}  // namespace platform::gtk

namespace platform {

WindowBackend& TheWindowBackend() {
  // Never destroyed: the disk thread may still wake the loop while the
  // process exits after giving up on a slow disk.
  static gtk::GtkBackend& backend = *new gtk::GtkBackend;
  return backend;
}

}  // namespace platform
