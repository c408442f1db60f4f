// libpulse's own main loop, served from the GLib default context at a pace
// of its own.
//
// The server hands a record stream over in pieces of a few milliseconds, and
// if its socket sat in the default context every piece would wake the
// program: over a hundred times a second, while the window wakes fifty times
// a second anyway for its timer. Here the socket waits in a loop of its own;
// whenever the default context runs a turn and some time has passed since
// the last service, that loop is drained without waiting, and the default
// context is never let sleep so long that the pieces pile up. With a 20 ms
// timer in the program the sound rides along on its ticks.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/win32.h"

#include <glib.h>
#include <pulse/mainloop.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::pulse {

class PacedMainloop {
 public:
  // Served at most this often, when the default context runs anyway ...
  static constexpr int64_t kMinGapUsec = 10'000;
  // ... and at least this often, waking the default context if need be.
  static constexpr int64_t kMaxGapUsec = 40'000;

  // Null when libpulse cannot make its loop (no descriptors left).
  static std::unique_ptr<PacedMainloop> Make();

  PacedMainloop(const PacedMainloop&) = delete;
  PacedMainloop& operator=(const PacedMainloop&) = delete;
  ~PacedMainloop();

  pa_mainloop_api* api() const { return pa_mainloop_get_api(mainloop_); }

  // Dispatches whatever is ready, without waiting: sends the requests that
  // calls just made have queued, and takes what has arrived.
  void Serve();

  // Runs the loop, waiting, until `done` holds or `timeoutMs` has passed;
  // true when `done` holds. The default context waits meanwhile.
  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs);

 private:
  struct Pacer;
  static GSourceFuncs pacerFuncs_;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  explicit PacedMainloop(pa_mainloop* mainloop);
  bool Due(int64_t now, gint* timeout) const;

  pa_mainloop* mainloop_;
  GSource* pacer_;
  int64_t servedAt_;
};

}  // namespace platform::pulse
