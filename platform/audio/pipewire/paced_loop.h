// libpipewire's own loop, served from the GLib default context at the pace
// both drivers keep (pacer/pacer.h).
//
// The stream's data thread puts each captured quantum aside
// (capture_ring.h) and the server's messages arrive on this loop's
// descriptor; neither wakes the default context. At each service this loop
// is drained without waiting and the captured bytes are taken; only while
// the first bytes after a start are awaited does the descriptor wake it.
#pragma once

// The pacer's header brings the platform header before GLib's.
#include "platform/audio/pacer/pacer.h"

#include <pipewire/loop.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform::pipewire {

class PacedLoop {
 public:
  // Null when libpipewire cannot make its loop (no descriptors left).
  // `served` runs after each service, on the loop thread.
  static std::unique_ptr<PacedLoop> Make(std::function<void()> served);

  PacedLoop(const PacedLoop&) = delete;
  PacedLoop& operator=(const PacedLoop&) = delete;
  ~PacedLoop();

  pw_loop* loop() const { return loop_; }

  // Dispatches whatever is ready, without waiting: flushes the requests that
  // calls just made have queued, and takes what has arrived.
  void Serve();

  // While eager, the loop's descriptor wakes the default context, so that
  // what arrives is served at once: for the first bytes after a start.
  void SetEager(bool eager);

  // Runs the loop, waiting, until `done` holds or `timeoutMs` has passed;
  // true when `done` holds. The default context waits meanwhile.
  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs);

 private:
  PacedLoop(pw_loop* loop, std::function<void()> served);

  pw_loop* loop_;
  std::function<void()> served_;
  // Made once the loop is entered, and gone before it is left.
  std::optional<audio::Pacer> pacer_;
};

}  // namespace platform::pipewire
