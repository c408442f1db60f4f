#include "platform/audio/pulse/paced_mainloop.h"

#include <algorithm>
#include <climits>

namespace platform::pulse {

// The pacer is a source in the default context that has no descriptors: it
// only bounds the default context's wait and serves the loop.
struct PacedMainloop::Pacer {
  GSource source;
  PacedMainloop* owner;
};

GSourceFuncs PacedMainloop::pacerFuncs_{&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

std::unique_ptr<PacedMainloop> PacedMainloop::Make() {
  pa_mainloop* mainloop = pa_mainloop_new();
  return mainloop ? std::unique_ptr<PacedMainloop>(new PacedMainloop(mainloop)) : nullptr;
}

PacedMainloop::PacedMainloop(pa_mainloop* mainloop) : mainloop_(mainloop), servedAt_(g_get_monotonic_time()) {
  pacer_ = g_source_new(&pacerFuncs_, sizeof(Pacer));
  reinterpret_cast<Pacer*>(pacer_)->owner = this;
  g_source_set_name(pacer_, "sound server pacer");
  g_source_attach(pacer_, nullptr);
}

PacedMainloop::~PacedMainloop() {
  g_source_destroy(pacer_);
  g_source_unref(pacer_);
  // Its owner has let go of every libpulse object on it by now.
  pa_mainloop_free(mainloop_);
}

void PacedMainloop::Serve() {
  servedAt_ = g_get_monotonic_time();
  // Bounded, so that a server flooding the socket cannot keep the window's
  // own loop from running. An iteration after one that only queued work
  // (libpulse's deferred writes) runs that work without polling.
  for (int turns = 0; turns < 64 && pa_mainloop_iterate(mainloop_, 0, nullptr) > 0; ++turns) {
  }
}

bool PacedMainloop::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const int64_t deadline = g_get_monotonic_time() + static_cast<int64_t>(timeoutMs) * 1000;
  while (!done()) {
    const int64_t left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(mainloop_, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 ||
        pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
      return done();
    }
  }
  servedAt_ = g_get_monotonic_time();
  return true;
}

bool PacedMainloop::Due(int64_t now, gint* timeout) const {
  const int64_t since = now - servedAt_;
  if (since >= kMinGapUsec) return true;
  if (timeout) {
    const int64_t left = std::max<int64_t>(0, kMaxGapUsec - since);
    *timeout = static_cast<gint>((left + 999) / 1000);
  }
  return false;
}

gboolean PacedMainloop::Prepare(GSource* source, gint* timeout) {
  const PacedMainloop* self = reinterpret_cast<Pacer*>(source)->owner;
  return self->Due(g_source_get_time(source), timeout) ? TRUE : FALSE;
}

gboolean PacedMainloop::Check(GSource* source) {
  const PacedMainloop* self = reinterpret_cast<Pacer*>(source)->owner;
  return self->Due(g_source_get_time(source), nullptr) ? TRUE : FALSE;
}

gboolean PacedMainloop::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Pacer*>(source)->owner->Serve();
  return G_SOURCE_CONTINUE;
}

}  // namespace platform::pulse
