// GTK 3 window backend: drawing part of the surface on a Wayland subsurface.
// Implements: the presenter of a Wayland window. Each change where no control
// lies is shown on a pane: a wl_subsurface of the top-level's wl_surface over
// the rectangle it is made for, with two shared-memory buffers of its own
// that are reused as the compositor releases them. A change inside the
// pane's rectangle is copied into a free buffer and committed alone, with
// only its rectangle damaged, at the window's scale (each pixel repeated); a
// change elsewhere gets a new pane over its own rectangle, and GTK redraws
// the one the old pane leaves. Under a control GTK redraws the change, and
// the pane is kept equal to the image.
// Leaves out: more than one pane at a time, and compositors without
// wl_subcompositor or wl_shm (another presenter serves them).
#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/window/gtk/gtk_presenter.h"

namespace platform::gtk {
namespace {

// GTK redraws the whole window on each frame of its own: it finds its last
// buffer still held by the compositor, makes a fresh one the window's size
// and repaints every widget. For the scope fifty times a second, that is most
// of the program's time.
struct Globals {
  Globals() = default;
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;
  ~Globals() {
    if (subcompositor) wl_subcompositor_destroy(subcompositor);
    if (shm) wl_shm_destroy(shm);
  }
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 && !globals->subcompositor) {
    globals->subcompositor =
        static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals->shm) {
    globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

// Binds the globals on a queue of our own, so that GDK's events stay where
// GDK dispatches them.
void Bind(wl_display* display, Globals* globals) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_registry_add_listener(registry, &kRegistryListener, globals);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  // The globals move to the default queue, where GDK dispatches the
  // buffers' release events.
  if (globals->subcompositor)
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(globals->subcompositor), nullptr);
  if (globals->shm) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(globals->shm), nullptr);
  wl_event_queue_destroy(queue);
}

// A subsurface over one rectangle of the client area.
class Pane {
 public:
  // The pane over `area` (client coordinates) of `image`, hanging from the
  // window's surface at its scale; null when the compositor cannot show it.
  static std::unique_ptr<Pane> Make(GdkWindow* window, const Globals& globals, cairo_surface_t* image,
                                    const GdkRectangle& area);
  Pane() = default;
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;
  ~Pane() {
    for (Buffer& b : buffers_) {
      if (b.buffer) wl_buffer_destroy(b.buffer);
    }
    if (subsurface_) wl_subsurface_destroy(subsurface_);
    if (surface_) wl_surface_destroy(surface_);
    if (memory_) munmap(memory_, size_ * 2);
  }

  const GdkRectangle& area() const { return area_; }
  // Whether the pane still hangs from the window's surface at its scale (GDK
  // makes the surface anew when the window is shown again).
  bool Fits(GdkWindow* window) const {
    return scale_ == gdk_window_get_scale_factor(window) &&
           parent_ == gdk_wayland_window_get_wl_surface(window);
  }
  bool Holds(const GdkRectangle& changed) const {
    GdkRectangle inside;
    return gdk_rectangle_intersect(&area_, &changed, &inside) && inside.width == changed.width &&
           inside.height == changed.height;
  }
  // Places the pane's corner at (x, y) of the window; true when it moved. A
  // place (and a new subsurface) takes effect with the window's next commit.
  bool PlaceAt(int x, int y) {
    if (x == shownX_ && y == shownY_) return false;
    wl_subsurface_set_position(subsurface_, x, y);
    shownX_ = x;
    shownY_ = y;
    return true;
  }
  // Shows the image's pane rectangle, damaging `changed` (client
  // coordinates); while both buffers are still the compositor's, the first
  // one it releases brings the change along.
  void Commit(const GdkRectangle& changed);

 private:
  struct Buffer {
    Pane* pane = nullptr;
    wl_buffer* buffer = nullptr;
    bool busy = false;
  };
  static void OnRelease(void* data, wl_buffer*);
  static const wl_buffer_listener kBufferListener;
  void Copy(unsigned char* to) const;

  wl_display* display_ = nullptr;
  wl_surface* parent_ = nullptr;
  wl_surface* surface_ = nullptr;
  wl_subsurface* subsurface_ = nullptr;
  cairo_surface_t* image_ = nullptr;  // the canvas's, which outlives the pane
  GdkRectangle area_{};
  int scale_ = 1;
  int stride_ = 0;
  size_t size_ = 0;  // of one buffer
  unsigned char* memory_ = nullptr;
  Buffer buffers_[2];
  int shownX_ = -1;  // where the subsurface was placed last, in window coordinates
  int shownY_ = -1;
  bool pending_ = false;  // a change waits for a buffer
};

const wl_buffer_listener Pane::kBufferListener{&Pane::OnRelease};

void Pane::OnRelease(void* data, wl_buffer*) {
  auto* buffer = static_cast<Buffer*>(data);
  buffer->busy = false;
  if (buffer->pane->pending_) buffer->pane->Commit(buffer->pane->area_);
}

// Copies the pane's rectangle of the image into the buffer, each pixel
// repeated `scale` times in both directions. The pane is small (the scope),
// and a buffer shown a frame ago lacks what changed since, so it is copied
// whole.
void Pane::Copy(unsigned char* to) const {
  const unsigned char* data = cairo_image_surface_get_data(image_);
  const int imageStride = cairo_image_surface_get_stride(image_);
  const int s = scale_;
  const GdkRectangle& a = area_;
  for (int y = 0; y < a.height; ++y) {
    const auto* source =
        reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y + a.y) * imageStride) + a.x;
    auto* row = reinterpret_cast<uint32_t*>(to + static_cast<size_t>(y * s) * stride_);
    if (s == 1) {
      std::memcpy(row, source, static_cast<size_t>(a.width) * 4);
      continue;
    }
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < s; ++c) row[x * s + c] = source[x];
    }
    for (int r = 1; r < s; ++r) std::memcpy(to + static_cast<size_t>(y * s + r) * stride_, row, stride_);
  }
}

void Pane::Commit(const GdkRectangle& changed) {
  int index = 0;
  while (index < 2 && buffers_[index].busy) ++index;
  if (index == 2) {
    pending_ = true;
    return;
  }
  pending_ = false;
  Buffer& free = buffers_[index];
  cairo_surface_flush(image_);
  Copy(memory_ + size_ * index);
  wl_surface_attach(surface_, free.buffer, 0, 0);
  wl_surface_damage(surface_, changed.x - area_.x, changed.y - area_.y, changed.width, changed.height);
  free.busy = true;
  wl_surface_commit(surface_);
  wl_display_flush(display_);
}

std::unique_ptr<Pane> Pane::Make(GdkWindow* window, const Globals& globals, cairo_surface_t* image,
                                 const GdkRectangle& area) {
  GdkDisplay* display = gdk_window_get_display(window);
  wl_compositor* compositor = gdk_wayland_display_get_wl_compositor(display);
  wl_surface* parent = gdk_wayland_window_get_wl_surface(window);
  if (!compositor || !parent) return nullptr;
  const int scale = gdk_window_get_scale_factor(window);
  // Scaled buffers need a surface of version 3.
  if (scale != 1 && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(compositor)) < 3) return nullptr;
  auto pane = std::make_unique<Pane>();
  pane->display_ = gdk_wayland_display_get_wl_display(display);
  pane->parent_ = parent;
  pane->image_ = image;
  pane->area_ = area;
  pane->scale_ = scale;
  pane->stride_ = area.width * scale * 4;
  pane->size_ = static_cast<size_t>(pane->stride_) * area.height * scale;
  const int fd = memfd_create("tindrel-pane", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* memory = ftruncate(fd, static_cast<off_t>(pane->size_ * 2)) == 0
                     ? mmap(nullptr, pane->size_ * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  if (memory == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  pane->memory_ = static_cast<unsigned char*>(memory);
  wl_shm_pool* pool = wl_shm_create_pool(globals.shm, fd, static_cast<int32_t>(pane->size_ * 2));
  close(fd);
  for (int i = 0; i < 2; ++i) {
    Buffer& b = pane->buffers_[i];
    b.pane = pane.get();
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(pane->size_ * i), area.width * scale,
                                         area.height * scale, pane->stride_, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  }
  wl_shm_pool_destroy(pool);
  pane->surface_ = wl_compositor_create_surface(compositor);
  pane->subsurface_ = wl_subcompositor_get_subsurface(globals.subcompositor, pane->surface_, parent);
  // Its own commits show at once, without waiting for the window's.
  wl_subsurface_set_desync(pane->subsurface_);
  // Input goes to the window below, as over the rest of the canvas.
  wl_region* none = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(pane->surface_, none);
  wl_region_destroy(none);
  if (scale != 1) wl_surface_set_buffer_scale(pane->surface_, scale);
  return pane;
}

class WaylandPane final : public Presenter {
 public:
  WaylandPane(GtkWidget* canvas, cairo_surface_t* image, std::unique_ptr<Globals> globals)
      : canvas_(canvas), image_(image), globals_(std::move(globals)) {}

  void Show(const Change& change, bool direct) override;
  void Drawing() override;
  std::optional<GdkRectangle> OwnSurface() const override {
    return pane_ ? std::optional<GdkRectangle>(pane_->area()) : std::nullopt;
  }

 private:
  // The window's coordinates of a client rectangle.
  GdkRectangle OnWindow(const GdkRectangle& client) const {
    GtkAllocation at;
    gtk_widget_get_allocation(canvas_, &at);
    return {at.x + client.x, at.y + client.y, client.width, client.height};
  }

  GtkWidget* canvas_;
  cairo_surface_t* image_;
  std::unique_ptr<Globals> globals_;
  std::unique_ptr<Pane> pane_;  // declared last: it goes before the globals it was made with
};

void WaylandPane::Show(const Change& change, bool direct) {
  if (!direct) {
    // GTK draws the window below the pane; the pane must show the same.
    GdkRectangle overlap;
    if (pane_ && gdk_rectangle_intersect(&pane_->area(), &change.client, &overlap)) pane_->Commit(overlap);
    QueueRedraw(canvas_, change);
    return;
  }
  // The pane hangs from the top-level's own surface.
  GdkWindow* window = gdk_window_get_toplevel(gtk_widget_get_window(canvas_));
  if (pane_ && !pane_->Fits(window)) pane_.reset();
  if (pane_ && !pane_->Holds(change.client)) {
    // The window below shows what the pane covered until now.
    QueueRedraw(canvas_, {pane_->area(), OnWindow(pane_->area())});
    pane_.reset();
  }
  if (!pane_) pane_ = Pane::Make(window, *globals_, image_, change.client);
  if (!pane_) {
    QueueRedraw(canvas_, change);
    return;
  }
  const GdkRectangle& area = pane_->area();
  if (pane_->PlaceAt(change.onWindow.x - (change.client.x - area.x),
                     change.onWindow.y - (change.client.y - area.y))) {
    // The redraw brings the window's commit that the place waits for.
    QueueRedraw(canvas_, change);
  }
  pane_->Commit(change.client);
}

// Moves the pane with the client area while GTK draws, so the commit that
// follows carries it.
void WaylandPane::Drawing() {
  if (!pane_) return;
  const GdkRectangle at = OnWindow(pane_->area());
  pane_->PlaceAt(at.x, at.y);
}

}  // namespace

std::unique_ptr<Presenter> MakeWaylandPane(GtkWidget* canvas, cairo_surface_t* image) {
  GdkWindow* window = gtk_widget_get_window(canvas);
  if (!window || !GDK_IS_WAYLAND_WINDOW(window)) return nullptr;
  auto globals = std::make_unique<Globals>();
  Bind(gdk_wayland_display_get_wl_display(gdk_window_get_display(window)), globals.get());
  if (!globals->subcompositor || !globals->shm) return nullptr;
  return std::make_unique<WaylandPane>(canvas, image, std::move(globals));
}

}  // namespace platform::gtk
