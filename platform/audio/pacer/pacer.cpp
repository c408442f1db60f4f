#include "platform/audio/pacer/pacer.h"

#include <algorithm>
#include <utility>

namespace platform::audio {

// A source in the default context that bounds the context's wait and asks
// for the services; it holds the wake descriptor, if any, which it watches
// only while told to.
struct Pacer::Source {
  GSource source;
  Pacer* owner;
};

GSourceFuncs Pacer::funcs_{&Prepare, &Check, &Dispatch, nullptr, nullptr, nullptr};

Pacer::Pacer(const char* name, std::function<void()> serve, std::function<bool()> dueAtOnce, int wakeFd)
    : serve_(std::move(serve)), dueAtOnce_(std::move(dueAtOnce)), servedAt_(g_get_monotonic_time()) {
  source_ = g_source_new(&funcs_, sizeof(Source));
  reinterpret_cast<Source*>(source_)->owner = this;
  g_source_set_name(source_, name);
  if (wakeFd != -1) fdTag_ = g_source_add_unix_fd(source_, wakeFd, static_cast<GIOCondition>(0));
  g_source_attach(source_, nullptr);
}

Pacer::~Pacer() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void Pacer::Served() { servedAt_ = g_get_monotonic_time(); }

void Pacer::WakeOnFd(bool wake) {
  if (!fdTag_ || wake == wakeOnFd_) return;
  wakeOnFd_ = wake;
  g_source_modify_unix_fd(source_, fdTag_, wake ? G_IO_IN : static_cast<GIOCondition>(0));
}

bool Pacer::Due(int64_t now, gint* timeout) const {
  const int64_t since = now - servedAt_;
  if (since >= kMinGapUsec || (dueAtOnce_ && dueAtOnce_())) return true;
  if (timeout) {
    const int64_t left = std::max<int64_t>(0, kMaxGapUsec - since);
    *timeout = static_cast<gint>((left + 999) / 1000);
  }
  return false;
}

gboolean Pacer::Prepare(GSource* source, gint* timeout) {
  const Pacer* self = reinterpret_cast<Source*>(source)->owner;
  return self->Due(g_source_get_time(source), timeout) ? TRUE : FALSE;
}

gboolean Pacer::Check(GSource* source) {
  const Pacer* self = reinterpret_cast<Source*>(source)->owner;
  if (self->wakeOnFd_ && (g_source_query_unix_fd(source, self->fdTag_) & G_IO_IN)) return TRUE;
  return self->Due(g_source_get_time(source), nullptr) ? TRUE : FALSE;
}

// The pacer may be destroyed from inside `serve_`; nothing of it is touched
// after that call.
gboolean Pacer::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->owner->serve_();
  return G_SOURCE_CONTINUE;
}

}  // namespace platform::audio
