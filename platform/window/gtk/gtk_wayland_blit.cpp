// GTK 3 window backend: drawing part of the surface on a Wayland subsurface.
// Implements: a wl_subsurface of the top-level's wl_surface placed over one
// rectangle of the client area (the first one presented where no control
// lies), with two shared-memory buffers of its own that are reused as the
// compositor releases them; a change inside that rectangle is copied into a
// free buffer and committed alone, with only its rectangle damaged, at the
// window's scale (each pixel repeated).
// Leaves out: more than one such rectangle, and other display systems (the
// caller falls back to a GTK redraw).
#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

namespace {

// GTK redraws the whole window on each frame of its own: it finds its last
// buffer still held by the compositor, makes a fresh one the window's size
// and repaints every widget. For the scope fifty times a second, that is most
// of the program's time.
struct Globals {
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
    globals->subcompositor =
        static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

// Bound once per process, on a queue of our own so that GDK's events stay
// where GDK dispatches them.
const Globals& GlobalsOf(wl_display* display) {
  static Globals globals;
  static bool bound = false;
  if (!bound) {
    bound = true;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // The globals move to the default queue, where GDK dispatches the
    // buffers' release events.
    if (globals.subcompositor)
      wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(globals.subcompositor), nullptr);
    if (globals.shm) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(globals.shm), nullptr);
    wl_event_queue_destroy(queue);
  }
  return globals;
}

}  // namespace

struct WaylandPane {
  struct Buffer {
    WaylandPane* pane = nullptr;
    wl_buffer* buffer = nullptr;
    bool busy = false;
  };
  wl_display* display = nullptr;
  wl_surface* parent = nullptr;
  wl_surface* surface = nullptr;
  wl_subsurface* subsurface = nullptr;
  cairo_surface_t* image = nullptr;  // the window's, which outlives the pane
  GdkRectangle area{};               // client coordinates
  int scale = 1;
  int stride = 0;
  size_t size = 0;  // of one buffer
  unsigned char* memory = nullptr;
  Buffer buffers[2];
  int shownX = -1;  // where the subsurface was placed last, in window coordinates
  int shownY = -1;
  bool pending = false;  // a change waits for a buffer

  ~WaylandPane() {
    for (Buffer& b : buffers) {
      if (b.buffer) wl_buffer_destroy(b.buffer);
    }
    if (subsurface) wl_subsurface_destroy(subsurface);
    if (surface) wl_surface_destroy(surface);
    if (memory) munmap(memory, size * 2);
  }
};

void WaylandPaneDeleter::operator()(WaylandPane* pane) const { delete pane; }

namespace {

// Copies the pane's rectangle of the image into the buffer, each pixel
// repeated `scale` times in both directions. The pane is small (the scope),
// and a buffer shown a frame ago lacks what changed since, so it is copied
// whole.
void Copy(const WaylandPane& pane, unsigned char* to) {
  const unsigned char* data = cairo_image_surface_get_data(pane.image);
  const int imageStride = cairo_image_surface_get_stride(pane.image);
  const int s = pane.scale;
  const GdkRectangle& a = pane.area;
  for (int y = 0; y < a.height; ++y) {
    const auto* source =
        reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y + a.y) * imageStride) + a.x;
    auto* row = reinterpret_cast<uint32_t*>(to + static_cast<size_t>(y * s) * pane.stride);
    if (s == 1) {
      std::memcpy(row, source, static_cast<size_t>(a.width) * 4);
      continue;
    }
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < s; ++c) row[x * s + c] = source[x];
    }
    for (int r = 1; r < s; ++r)
      std::memcpy(to + static_cast<size_t>(y * s + r) * pane.stride, row, pane.stride);
  }
}

// Shows the image's pane rectangle, damaging `changed` (client coordinates);
// false when both buffers are still the compositor's.
bool Commit(WaylandPane& pane, const GdkRectangle& changed) {
  int index = 0;
  while (index < 2 && pane.buffers[index].busy) ++index;
  if (index == 2) {
    pane.pending = true;
    return false;
  }
  pane.pending = false;
  WaylandPane::Buffer& free = pane.buffers[index];
  cairo_surface_flush(pane.image);
  Copy(pane, pane.memory + pane.size * index);
  wl_surface_attach(pane.surface, free.buffer, 0, 0);
  wl_surface_damage(pane.surface, changed.x - pane.area.x, changed.y - pane.area.y, changed.width,
                    changed.height);
  free.busy = true;
  wl_surface_commit(pane.surface);
  wl_display_flush(pane.display);
  return true;
}

void OnRelease(void* data, wl_buffer*) {
  auto* buffer = static_cast<WaylandPane::Buffer*>(data);
  buffer->busy = false;
  if (buffer->pane->pending) Commit(*buffer->pane, buffer->pane->area);
}

const wl_buffer_listener kBufferListener{OnRelease};

WaylandPane* MakePane(GdkWindow* window, cairo_surface_t* image, const GdkRectangle& area) {
  GdkDisplay* display = gdk_window_get_display(window);
  const Globals& globals = GlobalsOf(gdk_wayland_display_get_wl_display(display));
  wl_compositor* compositor = gdk_wayland_display_get_wl_compositor(display);
  wl_surface* parent = gdk_wayland_window_get_wl_surface(window);
  if (!globals.subcompositor || !globals.shm || !compositor || !parent) return nullptr;
  const int scale = gdk_window_get_scale_factor(window);
  // Scaled buffers need a surface of version 3.
  if (scale != 1 && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(compositor)) < 3) return nullptr;
  auto pane = std::make_unique<WaylandPane>();
  pane->display = gdk_wayland_display_get_wl_display(display);
  pane->parent = parent;
  pane->image = image;
  pane->area = area;
  pane->scale = scale;
  pane->stride = area.width * scale * 4;
  pane->size = static_cast<size_t>(pane->stride) * area.height * scale;
  const int fd = memfd_create("tindrel-pane", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* memory = ftruncate(fd, static_cast<off_t>(pane->size * 2)) == 0
                     ? mmap(nullptr, pane->size * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  if (memory == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  pane->memory = static_cast<unsigned char*>(memory);
  wl_shm_pool* pool = wl_shm_create_pool(globals.shm, fd, static_cast<int32_t>(pane->size * 2));
  close(fd);
  for (int i = 0; i < 2; ++i) {
    WaylandPane::Buffer& b = pane->buffers[i];
    b.pane = pane.get();
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(pane->size * i), area.width * scale,
                                         area.height * scale, pane->stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  }
  wl_shm_pool_destroy(pool);
  pane->surface = wl_compositor_create_surface(compositor);
  pane->subsurface = wl_subcompositor_get_subsurface(globals.subcompositor, pane->surface, parent);
  // Its own commits show at once, without waiting for the window's.
  wl_subsurface_set_desync(pane->subsurface);
  // Input goes to the window below, as over the rest of the canvas.
  wl_region* none = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(pane->surface, none);
  wl_region_destroy(none);
  if (scale != 1) wl_surface_set_buffer_scale(pane->surface, scale);
  return pane.release();
}

}  // namespace

bool PaintOnWaylandPane(NativeWindow& native, GdkWindow* window, const GdkRectangle& changed, int windowX,
                        int windowY) {
  if (!GDK_IS_WAYLAND_WINDOW(window)) return false;
  // The pane hangs from the top-level's own surface.
  window = gdk_window_get_toplevel(window);
  if (native.pane && (native.pane->scale != gdk_window_get_scale_factor(window) ||
                      native.pane->parent != gdk_wayland_window_get_wl_surface(window))) {
    native.pane.reset();
  }
  if (!native.pane) {
    native.pane.reset(MakePane(window, native.image.get(), changed));
    if (!native.pane) return false;
  }
  WaylandPane& pane = *native.pane;
  GdkRectangle inside;
  if (!gdk_rectangle_intersect(&pane.area, &changed, &inside) || inside.width != changed.width ||
      inside.height != changed.height) {
    return false;
  }
  const int x = windowX - (changed.x - pane.area.x);
  const int y = windowY - (changed.y - pane.area.y);
  if (x != pane.shownX || y != pane.shownY) {
    // A place (and a new subsurface) takes effect with the window's next
    // commit, which this redraw brings.
    wl_subsurface_set_position(pane.subsurface, x, y);
    pane.shownX = x;
    pane.shownY = y;
    gtk_widget_queue_draw_area(native.canvas, windowX, windowY, changed.width, changed.height);
  }
  // Both buffers still shown: the release brings this change along.
  Commit(pane, changed);
  return true;
}

void PlaceWaylandPane(NativeWindow& native) {
  if (!native.pane) return;
  WaylandPane& pane = *native.pane;
  GtkAllocation at;
  gtk_widget_get_allocation(native.canvas, &at);
  const int x = at.x + pane.area.x;
  const int y = at.y + pane.area.y;
  if (x == pane.shownX && y == pane.shownY) return;
  // Called while GTK draws the window, so the commit that follows carries it.
  wl_subsurface_set_position(pane.subsurface, x, y);
  pane.shownX = x;
  pane.shownY = y;
}

// Keeps the pane's pixels equal to the image after a change GTK redraws.
void RefreshWaylandPane(NativeWindow& native, const GdkRectangle& changed) {
  GdkRectangle overlap;
  if (native.pane && gdk_rectangle_intersect(&native.pane->area, &changed, &overlap)) {
    Commit(*native.pane, overlap);
  }
}

}  // namespace platform::gtk
