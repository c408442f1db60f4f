// Owners of the GLib, GTK and cairo objects the GTK backend holds: each
// takes one reference and gives it back when it goes.
#pragma once

#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

// One owned reference to a GObject.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds.
  static Ref Adopt(T* object) { return Ref(object); }
  // Takes a reference of its own, sinking a floating one (new widgets).
  static Ref Sink(T* object) { return Ref(static_cast<T*>(g_object_ref_sink(object))); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A string GLib made for us.
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoRegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using CairoRegion = std::unique_ptr<cairo_region_t, CairoRegionDeleter>;

}  // namespace platform::gtk
