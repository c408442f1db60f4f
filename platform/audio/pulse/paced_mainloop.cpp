#include "platform/audio/pulse/paced_mainloop.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace platform::pulse {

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

PacedMainloop::PacedMainloop(pa_mainloop* mainloop) : mainloop_(mainloop) {
  // The loop may be released from inside the pacer's turn (Serve); the
  // pacer then goes with it and is not dispatched again.
  std::function<void()> serve = [this] { Serve(); };
  std::function<bool()> dueAtOnce = [this] { return serveAgain_; };
  pacer_.emplace("sound server pacer", std::move(serve), std::move(dueAtOnce));
}

PacedMainloop::~PacedMainloop() {
  // Work still waiting lets go of libpulse objects, which must go first.
  while (!afterDispatch_.empty()) {
    std::function<void()> work = std::move(afterDispatch_.front());
    afterDispatch_.pop_front();
    work();
  }
  pacer_.reset();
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
  pacer_->Served();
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
  pacer_->Served();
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

}  // namespace platform::pulse
