// The surface on the displays other than a plain X11 one: on Wayland (weston
// nested in the private X server) and on X11 at twice the size (GDK_SCALE=2).
// The program draws as usual; the screen, read back from the X server, must
// show the same pixels, each one a square of the scale's size, and GTK must
// redraw nothing the program did not change. One test program per display
// kind: GTK chooses its display once per process.
#include "platform/window/gtk/gtk_backend.h"
#include "platform/window/gtk/gtk_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/gtk/fake_core.h"
#include "tests/gtk/private_display.h"
#include "tests/gtk/pump_until.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::gtk {
namespace {

constexpr RECT kScope{210, 95, 310, 130};  // whole-window coordinates
constexpr int kSurfaceWidth = 325;

// The whole X screen, with weston's output in it on Wayland.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (image_) XDestroyImage(image_);
    if (display_) XCloseDisplay(display_);
  }
  void Grab() {
    if (image_) XDestroyImage(image_);
    const ::Window root = DefaultRootWindow(display_);
    XWindowAttributes a{};
    XGetWindowAttributes(display_, root, &a);
    image_ = XGetImage(display_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  }
  int width() const { return image_->width; }
  int height() const { return image_->height; }
  uint32_t At(int x, int y) const { return XGetPixel(image_, x, y) & 0xFFFFFFu; }

 private:
  Display* display_;
  XImage* image_ = nullptr;
};

// The top-left corner of the first run of exactly `width` black pixels
// with something else on both sides.
std::optional<std::pair<int, int>> FindBlackRun(const Screen& screen, int width) {
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 1; x + width < screen.width(); ++x) {
      if (screen.At(x, y) != 0 || screen.At(x - 1, y) == 0) continue;
      int end = x;
      while (end < screen.width() && screen.At(end, y) == 0) ++end;
      if (end - x == width) return std::make_pair(x, y);
      x = end;
    }
  }
  return std::nullopt;
}

class SurfaceKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testdisplay::Require(), "");
#ifdef TINDREL_TEST_WAYLAND
    ASSERT_EQ(testdisplay::RequireWeston(), "");
#else
    setenv("GDK_SCALE", "2", 1);
#endif
    fake::Core::Get().Clear();
    std::string error;
    ASSERT_TRUE(backend_.Open(&error)) << error;
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  }

  void TearDown() override {
    if (label_) backend_.DestroyNative(*label_);
    if (top_) backend_.DestroyNative(*top_);
    backend_.Pump(0);
    fake::Core::Get().Clear();
  }

  template <typename Done>
  bool PumpUntil(Done done) {
    return testdisplay::PumpUntil(backend_, done);
  }

  // The recorder's window with its status text, and a surface the program
  // has drawn the scope into: black, with one green dot.
  void Build() {
    fake::Core& core = fake::Core::Get();
    top_ = &core.AddWindow(ControlKind::TopLevel, nullptr, {100, 100, 425, 240}, WS_SYSMENU);
    top_->text = "Tindrel V1.0";
    top_->menu = std::make_shared<Menu>();
    top_->menu->items = {{"&File", 0, false, {{"E&xit", 3, false, {}, false}}, true}};
    backend_.CreateNative(*top_);
    label_ = &core.AddWindow(ControlKind::Static, top_->handle, {147, 55, 197, 69},
                             WS_CHILD | WS_VISIBLE | SS_WORDELLIPSIS);
    label_->className = "static";
    label_->text = "Idle";
    backend_.CreateNative(*label_);
    top_->visible = true;
    backend_.ShowChanged(*top_);
    auto surface = std::make_unique<Surface>();
    surface->width = kSurfaceWidth;
    surface->height = 140;
    surface->pixels.assign(kSurfaceWidth * 140, RGB(255, 0, 255));
    top_->surface = std::move(surface);
    DrawScope(250, 112);
  }

  void DrawScope(int dotX, int dotY) { DrawBox(kScope, dotX, dotY); }

  // Black, with one green dot below its top row.
  void DrawBox(const RECT& box, int dotX, int dotY) {
    for (int y = box.top; y < box.bottom; ++y) {
      for (int x = box.left; x < box.right; ++x) Pixel(x, y) = RGB(0, 0, 0);
    }
    Pixel(dotX, dotY) = RGB(0, 255, 0);
  }

  COLORREF& Pixel(int x, int y) { return top_->surface->pixels[y * kSurfaceWidth + x]; }

  NativeTopLevel& Native() { return *TopLevelOf(*top_); }
  // The client rectangle shown on a surface of the presenter's own.
  std::optional<GdkRectangle> OwnSurface() {
    const Presenter* presenter = Native().canvas->presenter();
    return presenter ? presenter->OwnSurface() : std::nullopt;
  }

  // Whether the screen shows the scope exactly as the surface holds it, at
  // the window's scale.
  bool ScreenShowsScope(int scale) { return ScreenShows(kScope, scale); }

  // The same for a box of a width of its own.
  bool ScreenShows(const RECT& box, int scale) {
    Screen screen;
    screen.Grab();
    const int width = (box.right - box.left) * scale;
    const int height = (box.bottom - box.top) * scale;
    auto corner = FindBlackRun(screen, width);
    if (!corner) return false;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const COLORREF want = Pixel(box.left + x / scale, box.top + y / scale);
        const uint32_t rgb = (GetRValue(want) << 16) | (GetGValue(want) << 8) | GetBValue(want);
        if (screen.At(corner->first + x, corner->second + y) != rgb) return false;
      }
    }
    // Nothing black beyond it: the scope is where its rectangle is.
    return screen.At(corner->first + width / 2, corner->second + height) != 0;
  }

  GtkBackend backend_;
  Window* top_ = nullptr;
  Window* label_ = nullptr;
};

TEST_F(SurfaceKindsTest, ScreenShowsTheSurfaceAndGtkRedrawsOnlyWhatChanged) {
  Build();
  GtkWidget* fixed = Native().fixed;
  GtkAllocation client{};
  EXPECT_TRUE(PumpUntil([&] {
    gtk_widget_get_allocation(fixed, &client);
    return gtk_widget_get_mapped(Native().widget.get()) && client.width == 319 && client.height == 96;
  })) << "the client area is "
      << client.width << " x " << client.height;
  GtkWidget* canvas = Native().canvas->widget();
  const int scale = gtk_widget_get_scale_factor(canvas);
#ifndef TINDREL_TEST_WAYLAND
  EXPECT_EQ(scale, 2);
#endif

  // Every part of the canvas that GTK redraws.
  std::vector<GdkRectangle> redrawn;
  auto onDraw = +[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
    GdkRectangle clip;
    if (gdk_cairo_get_clip_rectangle(cr, &clip))
      static_cast<std::vector<GdkRectangle>*>(data)->push_back(clip);
    return FALSE;
  };
#ifdef TINDREL_TEST_WAYLAND
  // Weston gives the new window the keyboard, and GTK then draws it anew
  // without its backdrop look; that redraw is GTK's own.
  ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(Native().widget.get())); }));
#endif
  const gulong handler = g_signal_connect_after(canvas, "draw", G_CALLBACK(onDraw), &redrawn);
  gtk_widget_queue_draw(canvas);
  ASSERT_TRUE(PumpUntil([&] { return !redrawn.empty(); }));
  // The scope in the canvas's coordinates, which GTK's redraws are given in.
  const GdkRectangle scope{kScope.left - Native().canvas->surfaceX(),
                           kScope.top - Native().canvas->surfaceY(), kScope.right - kScope.left,
                           kScope.bottom - kScope.top};

  // Two frames, as the scope draws them fifty times a second: each one on
  // the screen, and no GTK redraw beyond the scope's rectangle.
  for (auto [dotX, dotY] : {std::pair{250, 112}, std::pair{251, 100}}) {
    SCOPED_TRACE(dotX);
    redrawn.clear();
    DrawScope(dotX, dotY);
    backend_.Present(*top_, kScope);
    EXPECT_TRUE(PumpUntil([&] { return ScreenShowsScope(scale); })) << "the screen does not show the surface";
    for (const GdkRectangle& r : redrawn) {
      GdkRectangle inside;
      EXPECT_TRUE(gdk_rectangle_intersect(&r, &scope, &inside) && inside.width == r.width &&
                  inside.height == r.height)
          << "GTK redrew " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
  }
  // Once the scope's own surface is in place, a frame costs GTK nothing.
  redrawn.clear();
  DrawScope(252, 120);
  backend_.Present(*top_, kScope);
  ASSERT_TRUE(PumpUntil([&] { return ScreenShowsScope(scale); }));
#ifdef TINDREL_TEST_WAYLAND
  EXPECT_TRUE(OwnSurface()) << "the scope is not drawn on a subsurface of its own";
  // A redraw of the scope's rectangle may still come when the window moves
  // its client area (another shadow once active): the subsurface's new place
  // takes effect with the window's next commit.
  for (const GdkRectangle& r : redrawn) {
    GdkRectangle inside;
    EXPECT_TRUE(gdk_rectangle_intersect(&r, &scope, &inside) && inside.width == r.width &&
                inside.height == r.height)
        << "GTK redrew " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
#else
  for (const GdkRectangle& r : redrawn) {
    ADD_FAILURE() << "GTK redrew " << r.x << "," << r.y << " " << r.width << "x" << r.height
                  << " for a change of the scope";
  }
#endif

  // Under a control GTK redraws just that part, so the control stays on top.
  redrawn.clear();
  const GdkRectangle label{147, 55, 50, 14};
  // On Wayland the scope's rectangle may still be due for a redraw (see
  // above), and GTK clips one redraw to the box around both.
  GdkRectangle allowed = label;
#ifdef TINDREL_TEST_WAYLAND
  gdk_rectangle_union(&label, &scope, &allowed);
#endif
  auto within = [](const GdkRectangle& r, const GdkRectangle& box) {
    GdkRectangle inside;
    return gdk_rectangle_intersect(&r, &box, &inside) && inside.x == r.x && inside.y == r.y &&
           inside.width == r.width && inside.height == r.height;
  };
  backend_.Present(*top_, RECT{150, 96, 200, 110});
  EXPECT_TRUE(PumpUntil([&] {
    return std::any_of(redrawn.begin(), redrawn.end(),
                       [&](const GdkRectangle& r) { return within(label, r); });
  })) << "GTK did not redraw the part under the control";
  for (const GdkRectangle& r : redrawn) {
    EXPECT_TRUE(within(r, allowed) || within(r, scope))
        << "GTK redrew " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
#ifndef TINDREL_TEST_WAYLAND
  ASSERT_FALSE(redrawn.empty());
  EXPECT_TRUE(within(redrawn.front(), label) && within(label, redrawn.front()));
#endif
  g_signal_handler_disconnect(canvas, handler);
}

// A change away from the scope, where no control lies either, reaches the
// screen (on Wayland on a pane over its own rectangle), and what the scope's
// pane covered until then still shows the scope's last frame; so does the
// scope's next frame, back on a pane of its own.
TEST_F(SurfaceKindsTest, AChangeElsewhereIsShownAndTheScopeKeepsItsLastFrame) {
  constexpr RECT kOther{20, 95, 77, 130};  // whole-window coordinates, a width the scope has not
  Build();
  ASSERT_TRUE(PumpUntil([&] {
    GtkAllocation client{};
    gtk_widget_get_allocation(Native().fixed, &client);
    return gtk_widget_get_mapped(Native().widget.get()) && client.width == 319 && client.height == 96;
  }));
#ifdef TINDREL_TEST_WAYLAND
  ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(Native().widget.get())); }));
#endif
  const int scale = gtk_widget_get_scale_factor(Native().canvas->widget());
  const GdkRectangle other{kOther.left - Native().canvas->surfaceX(),
                           kOther.top - Native().canvas->surfaceY(), kOther.right - kOther.left,
                           kOther.bottom - kOther.top};
  // The second frame is the first that GTK does not draw as well.
  for (auto [dotX, dotY] : {std::pair{251, 100}, std::pair{260, 125}}) {
    DrawScope(dotX, dotY);
    backend_.Present(*top_, kScope);
    ASSERT_TRUE(PumpUntil([&] { return ScreenShowsScope(scale); }));
  }

  DrawBox(kOther, 40, 110);
  backend_.Present(*top_, kOther);
  EXPECT_TRUE(PumpUntil([&] { return ScreenShows(kOther, scale) && ScreenShowsScope(scale); }))
      << "the screen does not show both boxes";
#ifdef TINDREL_TEST_WAYLAND
  std::optional<GdkRectangle> own = OwnSurface();
  ASSERT_TRUE(own) << "the other box is not drawn on a subsurface of its own";
  EXPECT_TRUE(gdk_rectangle_equal(&*own, &other))
      << "the subsurface covers " << own->x << "," << own->y << " " << own->width << "x" << own->height;
#else
  (void)other;
#endif

  DrawScope(252, 120);
  backend_.Present(*top_, kScope);
  EXPECT_TRUE(PumpUntil([&] { return ScreenShowsScope(scale) && ScreenShows(kOther, scale); }))
      << "the scope's next frame is not on the screen";
}

#ifdef TINDREL_TEST_WAYLAND
// Frames presented one after another while the loop does not turn (a busy
// program): the scope's buffers come back without GTK's help, and the last
// frame reaches the screen.
TEST_F(SurfaceKindsTest, FramesPresentedWithoutTheLoopTurningReachTheScreen) {
  Build();
  ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(Native().widget.get())); }));
  backend_.Present(*top_, kScope);
  ASSERT_TRUE(PumpUntil([&] { return ScreenShowsScope(1); }));
  ASSERT_TRUE(OwnSurface()) << "the scope is not drawn on a subsurface of its own";
  for (int i = 0; i < 6; ++i) {
    DrawScope(220 + 10 * i, 100 + 4 * i);
    backend_.Present(*top_, kScope);
  }
  EXPECT_TRUE(PumpUntil([&] { return ScreenShowsScope(1); })) << "the last frame is not on the screen";
}
#endif

}  // namespace
}  // namespace platform::gtk
