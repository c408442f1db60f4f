// libpipewire's own loop, served from the GLib default context at a pace of
// its own, as the PulseAudio driver's loop is (pulse/paced_mainloop.h).
//
// The stream's data thread puts each captured quantum aside
// (capture_ring.h) and the server's messages arrive on this loop's
// descriptor; neither wakes the default context. Whenever the default context runs a turn
// and some time has passed since the last service, this loop is drained
// without waiting and the captured bytes are taken, and the default context is never let sleep so long that
// the quanta pile up; only while the first bytes after a start are awaited
// does the descriptor wake it. With a 20 ms timer in the program the sound rides
// along on its ticks.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/win32.h"

#include <glib.h>
#include <pipewire/loop.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::pipewire {

class PacedLoop {
 public:
  // Served at most this often, when the default context runs anyway ...
  static constexpr int64_t kMinGapUsec = 10'000;
  // ... and at least this often, waking the default context if need be.
  static constexpr int64_t kMaxGapUsec = 40'000;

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
  struct Pacer;
  static GSourceFuncs pacerFuncs_;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  PacedLoop(pw_loop* loop, std::function<void()> served);
  bool Due(int64_t now, gint* timeout) const;

  pw_loop* loop_;
  std::function<void()> served_;
  GSource* pacer_;
  gpointer loopFdTag_;
  bool eager_ = false;
  int64_t servedAt_;
};

}  // namespace platform::pipewire
