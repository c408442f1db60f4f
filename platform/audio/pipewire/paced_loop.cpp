#include "platform/audio/pipewire/paced_loop.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace platform::pipewire {

// The pacer is a source in the default context that bounds the default
// context's wait and serves the loop. It holds the loop's descriptor, which
// it watches only while eager.
struct PacedLoop::Pacer {
  GSource source;
  PacedLoop* owner;
};

GSourceFuncs PacedLoop::pacerFuncs_{&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

std::unique_ptr<PacedLoop> PacedLoop::Make(std::function<void()> served) {
  pw_loop* loop = pw_loop_new(nullptr);
  return loop ? std::unique_ptr<PacedLoop>(new PacedLoop(loop, std::move(served))) : nullptr;
}

PacedLoop::PacedLoop(pw_loop* loop, std::function<void()> served)
    : loop_(loop), served_(std::move(served)), servedAt_(g_get_monotonic_time()) {
  // Only this thread ever runs the loop, so it is entered once for good.
  pw_loop_enter(loop_);
  pacer_ = g_source_new(&pacerFuncs_, sizeof(Pacer));
  reinterpret_cast<Pacer*>(pacer_)->owner = this;
  g_source_set_name(pacer_, "PipeWire pacer");
  loopFdTag_ = g_source_add_unix_fd(pacer_, pw_loop_get_fd(loop_), static_cast<GIOCondition>(0));
  g_source_attach(pacer_, nullptr);
}

PacedLoop::~PacedLoop() {
  g_source_destroy(pacer_);
  g_source_unref(pacer_);
  // Its owner has let go of every libpipewire object on it by now.
  pw_loop_leave(loop_);
  pw_loop_destroy(loop_);
}

void PacedLoop::Serve() {
  servedAt_ = g_get_monotonic_time();
  // Bounded, so that a server flooding the socket cannot keep the window's
  // own loop from running.
  for (int turns = 0; turns < 64 && pw_loop_iterate(loop_, 0) > 0; ++turns) {
  }
  served_();
}

void PacedLoop::SetEager(bool eager) {
  if (eager == eager_) return;
  eager_ = eager;
  g_source_modify_unix_fd(pacer_, loopFdTag_, eager ? G_IO_IN : static_cast<GIOCondition>(0));
}

bool PacedLoop::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const int64_t deadline = g_get_monotonic_time() + static_cast<int64_t>(timeoutMs) * 1000;
  while (!done()) {
    const int64_t left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    if (pw_loop_iterate(loop_, static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX))) < 0) {
      return done();
    }
  }
  servedAt_ = g_get_monotonic_time();
  served_();
  return true;
}

bool PacedLoop::Due(int64_t now, gint* timeout) const {
  const int64_t since = now - servedAt_;
  if (since >= kMinGapUsec) return true;
  if (timeout) {
    const int64_t left = std::max<int64_t>(0, kMaxGapUsec - since);
    *timeout = static_cast<gint>((left + 999) / 1000);
  }
  return false;
}

gboolean PacedLoop::Prepare(GSource* source, gint* timeout) {
  const PacedLoop* self = reinterpret_cast<Pacer*>(source)->owner;
  return self->Due(g_source_get_time(source), timeout) ? TRUE : FALSE;
}

gboolean PacedLoop::Check(GSource* source) {
  const PacedLoop* self = reinterpret_cast<Pacer*>(source)->owner;
  if (self->eager_ && (g_source_query_unix_fd(source, self->loopFdTag_) & G_IO_IN)) return TRUE;
  return self->Due(g_source_get_time(source), nullptr) ? TRUE : FALSE;
}

gboolean PacedLoop::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Pacer*>(source)->owner->Serve();
  return G_SOURCE_CONTINUE;
}

}  // namespace platform::pipewire
