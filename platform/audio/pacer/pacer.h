// The pace at which a sound server's own loop is served from the GLib
// default context, the same for every driver.
//
// The server's messages and data wait in a loop of the driver's own, so that
// they do not wake the program every few milliseconds. Whenever the default
// context runs a turn and kMinGapUsec has passed since the last service, the
// pacer asks for a service; and it never lets the default context sleep
// longer than kMaxGapUsec after one, so that the data cannot pile up. With a
// 20 ms timer in the program the sound rides along on its ticks. The pacer is
// a source in the default context and belongs to the loop thread.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/win32.h"

#include <glib.h>

#include <cstdint>
#include <functional>

namespace platform::audio {

class Pacer {
 public:
  // Served at most this often, when the default context runs anyway ...
  static constexpr int64_t kMinGapUsec = 10'000;
  // ... and at least this often, waking the default context if need be.
  static constexpr int64_t kMaxGapUsec = 40'000;

  // `serve` runs from the default context's dispatch whenever a service is
  // due, and is to serve the loop and call Served. `dueAtOnce`, when given,
  // makes a service due whatever the gap while it holds. `wakeFd`, when not
  // -1, is a descriptor that may wake the default context (WakeOnFd).
  // The source is attached at once.
  Pacer(const char* name, std::function<void()> serve, std::function<bool()> dueAtOnce = {}, int wakeFd = -1);
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;
  // May run from inside `serve`: GLib keeps the source until its dispatch
  // returns, and dispatches it no more.
  ~Pacer();

  // The loop has just been served: the next service is due from now.
  void Served();

  // While set, `wakeFd` becoming readable wakes the default context and makes
  // a service due at once.
  void WakeOnFd(bool wake);

 private:
  struct Source;
  static GSourceFuncs funcs_;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  bool Due(int64_t now, gint* timeout) const;

  std::function<void()> serve_;
  std::function<bool()> dueAtOnce_;
  GSource* source_;
  gpointer fdTag_ = nullptr;
  bool wakeOnFd_ = false;
  int64_t servedAt_;
};

}  // namespace platform::audio
