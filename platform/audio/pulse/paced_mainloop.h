// libpulse's own main loop, served from the GLib default context at the pace
// both drivers keep (pacer/pacer.h).
//
// The server hands a record stream over in pieces of a few milliseconds, and
// if its socket sat in the default context every piece would wake the
// program: over a hundred times a second, while the window wakes fifty times
// a second anyway for its timer. Here the socket waits in a loop of its own,
// drained without waiting at each service.
//
// libpulse aborts when its loop is entered from inside one of its own
// callbacks, so the loop is run from one place at a time: Serve and RunUntil
// at the top, never from inside a dispatch. A Serve asked for meanwhile is
// made once the dispatch has returned, as is the work handed to
// AfterDispatch, and a loop released meanwhile goes then too.
#pragma once

// The pacer's header brings the platform header before GLib's.
#include "platform/audio/pacer/pacer.h"

#include <pulse/mainloop.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace platform::pulse {

class PacedMainloop {
 public:
  // Null when libpulse cannot make its loop (no descriptors left).
  static std::unique_ptr<PacedMainloop> Make();

  // Frees the loop now, or, when called from inside its dispatch, as soon
  // as the dispatch has returned; its owner has let go of every libpulse
  // object on it (or handed them to AfterDispatch) by then.
  static void Release(std::unique_ptr<PacedMainloop> loop);

  PacedMainloop(const PacedMainloop&) = delete;
  PacedMainloop& operator=(const PacedMainloop&) = delete;
  ~PacedMainloop();

  pa_mainloop_api* api() const { return pa_mainloop_get_api(mainloop_); }

  // True while libpulse runs one of its callbacks from this loop: the loop
  // may then be neither served nor waited on.
  bool Dispatching() const { return dispatching_; }

  // Dispatches whatever is ready, without waiting: sends the requests that
  // calls just made have queued, and takes what has arrived. From inside a
  // dispatch it only asks for one more turn once that dispatch returns.
  void Serve();

  // Runs the loop, waiting, until `done` holds or `timeoutMs` has passed;
  // true when `done` holds. The default context waits meanwhile. From
  // inside a dispatch it does not wait and only answers `done`.
  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs);

  // Runs `work` once no dispatch of this loop is under way: at once when
  // none is, else when the outermost one has returned, in the order asked.
  void AfterDispatch(std::function<void()> work);

 private:
  explicit PacedMainloop(pa_mainloop* mainloop);
  // One bounded round of iterations without waiting.
  void Iterate();
  // What waited for the dispatch to return. Last, it may free the loop
  // itself, so its callers touch nothing of the loop afterwards.
  void Unwind();

  pa_mainloop* mainloop_;
  // Gone before the loop is freed. A turn asked for from inside a dispatch
  // makes it due at once.
  std::optional<audio::Pacer> pacer_;
  bool dispatching_ = false;  // inside pa_mainloop_iterate, _prepare, _poll or _dispatch
  bool unwinding_ = false;
  bool serveAgain_ = false;
  std::deque<std::function<void()>> afterDispatch_;
  std::unique_ptr<PacedMainloop> releasedWhileDispatching_;
};

}  // namespace platform::pulse
