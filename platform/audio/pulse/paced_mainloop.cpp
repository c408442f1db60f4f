#include "platform/audio/pulse/paced_mainloop.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace platform::pulse {

// The pacer is a source in the default context that has no descriptors: it
// only bounds the default context's wait and serves the loop.
struct PacedMainloop::Pacer {
  GSource source;
  PacedMainloop* owner;
};

GSourceFuncs PacedMainloop::pacerFuncs_{&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

namespace {

// Marks the loop as inside libpulse for as long as one of its loop
// functions runs.
class InsideLoop {
 public:
  explicit InsideLoop(bool& flag) : flag_(flag) { flag_ = true; }
  InsideLoop(const InsideLoop&) = delete;
  InsideLoop& operator=(const InsideLoop&) = delete;
  ~InsideLoop() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

std::unique_ptr<PacedMainloop> PacedMainloop::Make() {
  pa_mainloop* mainloop = pa_mainloop_new();
  return mainloop ? std::unique_ptr<PacedMainloop>(new PacedMainloop(mainloop)) : nullptr;
}

void PacedMainloop::Release(std::unique_ptr<PacedMainloop> loop) {
  if (loop && (loop->dispatching_ || loop->unwinding_)) {
    PacedMainloop& self = *loop;
    self.releasedWhileDispatching_ = std::move(loop);
  }
}

PacedMainloop::PacedMainloop(pa_mainloop* mainloop) : mainloop_(mainloop), servedAt_(g_get_monotonic_time()) {
  pacer_ = g_source_new(&pacerFuncs_, sizeof(Pacer));
  reinterpret_cast<Pacer*>(pacer_)->owner = this;
  g_source_set_name(pacer_, "sound server pacer");
  g_source_attach(pacer_, nullptr);
}

PacedMainloop::~PacedMainloop() {
  // Work still waiting lets go of libpulse objects, which must go first.
  while (!afterDispatch_.empty()) {
    std::function<void()> work = std::move(afterDispatch_.front());
    afterDispatch_.pop_front();
    work();
  }
  g_source_destroy(pacer_);
  g_source_unref(pacer_);
  // Its owner has let go of every libpulse object on it by now.
  pa_mainloop_free(mainloop_);
}

void PacedMainloop::Serve() {
  if (dispatching_) {
    serveAgain_ = true;
    return;
  }
  Iterate();
  Unwind();
}

void PacedMainloop::Iterate() {
  servedAt_ = g_get_monotonic_time();
  InsideLoop inside(dispatching_);
  // Bounded, so that a server flooding the socket cannot keep the window's
  // own loop from running. An iteration after one that only queued work
  // (libpulse's deferred writes) runs that work without polling.
  for (int turns = 0; turns < 64 && pa_mainloop_iterate(mainloop_, 0, nullptr) > 0; ++turns) {
  }
}

bool PacedMainloop::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  if (dispatching_) return done();
  const int64_t deadline = g_get_monotonic_time() + static_cast<int64_t>(timeoutMs) * 1000;
  bool settled = true;
  {
    InsideLoop inside(dispatching_);
    while (!done()) {
      const int64_t left = deadline - g_get_monotonic_time();
      if (left <= 0) {
        settled = false;
        break;
      }
      if (pa_mainloop_prepare(mainloop_, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 ||
          pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
        settled = done();
        break;
      }
    }
  }
  servedAt_ = g_get_monotonic_time();
  Unwind();
  return settled;
}

void PacedMainloop::AfterDispatch(std::function<void()> work) {
  if (!dispatching_ && !unwinding_) {
    work();
    return;
  }
  afterDispatch_.push_back(std::move(work));
}

void PacedMainloop::Unwind() {
  if (unwinding_) return;
  unwinding_ = true;
  // The work may itself serve the loop; each piece is done once the one
  // before has returned. A turn asked for from inside runs once here; one
  // asked for again during it makes the pacer due at once instead, so that
  // a sink that keeps asking cannot hold the window's loop here.
  bool served = false;
  while (!afterDispatch_.empty() || (serveAgain_ && !served)) {
    if (!afterDispatch_.empty()) {
      std::function<void()> work = std::move(afterDispatch_.front());
      afterDispatch_.pop_front();
      work();
    } else {
      serveAgain_ = false;
      served = true;
      Iterate();
    }
  }
  unwinding_ = false;
  // Freed here, at the very end: the caller returns without touching it.
  std::unique_ptr<PacedMainloop> released = std::move(releasedWhileDispatching_);
}

bool PacedMainloop::Due(int64_t now, gint* timeout) const {
  const int64_t since = now - servedAt_;
  if (since >= kMinGapUsec || serveAgain_) return true;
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

// The loop may be released from inside this turn; the source then stays
// valid until GLib returns from here, and is not dispatched again.
gboolean PacedMainloop::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Pacer*>(source)->owner->Serve();
  return G_SOURCE_CONTINUE;
}

}  // namespace platform::pulse
