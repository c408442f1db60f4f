#include "platform/audio/pipewire/paced_loop.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace platform::pipewire {

std::unique_ptr<PacedLoop> PacedLoop::Make(std::function<void()> served) {
  pw_loop* loop = pw_loop_new(nullptr);
  return loop ? std::unique_ptr<PacedLoop>(new PacedLoop(loop, std::move(served))) : nullptr;
}

PacedLoop::PacedLoop(pw_loop* loop, std::function<void()> served) : loop_(loop), served_(std::move(served)) {
  // Only this thread ever runs the loop, so it is entered once for good.
  pw_loop_enter(loop_);
  std::function<void()> serve = [this] { Serve(); };
  pacer_.emplace("PipeWire pacer", std::move(serve), std::function<bool()>(), pw_loop_get_fd(loop_));
}

PacedLoop::~PacedLoop() {
  pacer_.reset();
  // Its owner has let go of every libpipewire object on it by now.
  pw_loop_leave(loop_);
  pw_loop_destroy(loop_);
}

void PacedLoop::Serve() {
  pacer_->Served();
  // Bounded, so that a server flooding the socket cannot keep the window's
  // own loop from running.
  for (int turns = 0; turns < 64 && pw_loop_iterate(loop_, 0) > 0; ++turns) {
  }
  served_();
}

void PacedLoop::SetEager(bool eager) { pacer_->WakeOnFd(eager); }

bool PacedLoop::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const int64_t deadline = g_get_monotonic_time() + static_cast<int64_t>(timeoutMs) * 1000;
  while (!done()) {
    const int64_t left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    if (pw_loop_iterate(loop_, static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX))) < 0) {
      return done();
    }
  }
  pacer_->Served();
  served_();
  return true;
}

}  // namespace platform::pipewire
