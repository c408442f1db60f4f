// PulseAudio capture driver.
//
// Implements:
// - one record stream on the server's default source, in the format asked
//   for (PCM, unsigned 8-bit or signed 16-bit little-endian, one or two
//   channels), opened corked and confirmed ready before Open succeeds;
// - the asynchronous API on libpulse's own main loop, which the GLib
//   default context serves at a pace (paced_mainloop.h), so that data and
//   state changes are dispatched by the one loop (the GTK backend's Pump, or
//   a test iterating the default context) without waking it for every piece;
// - small fragments (5 ms), so that the first byte comes soon after Start
//   (a server follows the fragment size with its own latency; PipeWire's
//   default quantum is about 21 ms), and on PulseAudio 20 ms ones once data
//   flows, which the window's 20 ms ticks take one at a time: every piece
//   costs the program and the server a release notice, a peek and a drop
//   (PipeWire's pulse server drops what it holds when a stream's fragments
//   change, so there they stay);
// - Start by uncorking the stream; Stop asks the server how far the source
//   has written and takes that much, corks, waits for the server to
//   confirm, hands over everything received up to then, lets the stream go
//   and makes the next one, corked, for the next Start; a server that does
//   not answer in time has what arrived handed over and the source
//   reported lost;
// - every call also from inside libpulse's dispatch (a sink that calls back
//   from Deliver or Lost): the loop is never entered again there. A Stop
//   there cannot wait for the server, so it hands over what has arrived
//   and no more; whatever must go with the dispatch still running (the old
//   stream, on Close the context and the loop) goes once it has returned;
// - holes in the stream delivered as silence;
// - Lost once when the server or the stream goes away after Open.
//
// Leaves out: choosing a device other than the default source, other sample
// formats, volume, latency reporting, and starting a server (no autospawn).
// The server is found the way libpulse finds it (PULSE_SERVER, client.conf,
// the per-user socket); this file reads no environment itself.
// The platform headers go first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/audio/pulse/pulse_capture_driver.h"
#include "platform/audio/pulse/paced_mainloop.h"
#include "platform/audio/pulse/pulse_handles.h"
#include "platform/audio/pulse/pulse_mapping.h"
#include "platform/core/capture_driver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
namespace {

using pulse::Context;
using pulse::Operation;
using pulse::Stream;

// A server on this machine answers in milliseconds; these bounds only stop
// a hung server from hanging the program.
constexpr unsigned kOpenTimeoutMs = 5000;
constexpr unsigned kStopTimeoutMs = 2000;
constexpr pa_usec_t kFirstFragmentUsec = 5 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kSteadyFragmentUsec = 20 * PA_USEC_PER_MSEC;

class PulseCaptureDriver final : public CaptureDriver {
 public:
  PulseCaptureDriver() = default;
  PulseCaptureDriver(const PulseCaptureDriver&) = delete;
  PulseCaptureDriver& operator=(const PulseCaptureDriver&) = delete;
  ~PulseCaptureDriver() override {
    Close();
    *alive_ = false;
  }

  MMRESULT Open(const WAVEFORMATEX& format, CaptureSink& sink) override;
  void Start() override;
  void Stop() override;
  void Close() override;

 private:
  MMRESULT Connect();
  MMRESULT OpenStream();
  // Makes and connects a record stream; the PulseAudio error when that fails
  // at once.
  int ConnectStream(bool corked);
  pa_buffer_attr BufferAttr(pa_usec_t fragmentUsec) const;
  // Turns the loop until `object` (the context or the stream) is `ready` or
  // no longer good; no error once ready, else everything is torn down and
  // the error returned: the server's, or MMSYSERR_ERROR when it did not
  // settle in time.
  template <typename Object, typename State>
  MMRESULT AwaitReady(const Object* object, State (*stateOf)(const Object*), State ready, int (*good)(State));
  // Tears down whatever was made so far and returns `result`.
  MMRESULT Fail(MMRESULT result);
  void TearDown();
  // Lets go of the stream: now, or once the dispatch that may still be
  // using it has returned. Its callbacks reach the driver no more.
  void RetireStream();
  // Runs the loop until what the source had written into `stream` when the
  // server was asked has arrived (or `settled`); false when the server did
  // not answer in time.
  bool TakeWhatTheServerHolds(pa_stream* stream, const std::function<bool()>& settled);
  // Stop from inside the loop's dispatch, where it may not wait.
  void StopWithoutWaiting();
  // Lets go of the stream and makes the next one, corked.
  void ReplaceStream();

  // Takes what is readable from the stream (at least `readable` bytes when
  // that many are known to be there, everything otherwise); delivers it
  // while running, drops it otherwise.
  void Drain(size_t readable = SIZE_MAX);
  void DeliverSilence(size_t count);
  // Asks for steady-state fragments once the first data has come.
  void SettleFragments();
  void Uncork();
  void ReportLost();

  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnReadable(pa_stream* stream, size_t bytes, void* self);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);

  // Declared in the order they are made, so they are released in reverse.
  std::unique_ptr<pulse::PacedMainloop> mainloop_;
  Context context_;
  Stream stream_;

  CaptureSink* sink_ = nullptr;  // set once Open has succeeded
  pa_sample_spec spec_{};
  std::vector<uint8_t> silence_;
  bool running_ = false;  // between Start and Stop
  bool lost_ = false;
  bool uncorkWhenReady_ = false;  // started before the stream was set up
  bool draining_ = false;         // inside Drain, which a sink may call back from
  uint64_t takenFromStream_ = 0;  // bytes of stream_ taken, holes included
  // False once the driver is gone: a frame of it still on the stack below
  // a sink that destroyed it returns at once.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool settled_ = false;          // this stream has asked for steady fragments
  bool steadyFragments_ = false;  // the server keeps its data when fragments change
};

MMRESULT PulseCaptureDriver::Open(const WAVEFORMATEX& format, CaptureSink& sink) {
  assert(!mainloop_ && "the driver is already open");
  std::optional<pa_sample_spec> spec = pulse::SampleSpecFor(format);
  if (!spec) {
    return WAVERR_BADFORMAT;
  }
  spec_ = *spec;
  if (MMRESULT result = Connect(); result != MMSYSERR_NOERROR) {
    return result;
  }
  if (MMRESULT result = OpenStream(); result != MMSYSERR_NOERROR) {
    return result;
  }
  silence_.assign(4096, pulse::SilenceByte(spec_));
  lost_ = false;
  running_ = false;
  uncorkWhenReady_ = false;
  sink_ = &sink;
  return MMSYSERR_NOERROR;
}

MMRESULT PulseCaptureDriver::Connect() {
  mainloop_ = pulse::PacedMainloop::Make();
  if (!mainloop_) {
    return MMSYSERR_NOMEM;
  }
  // Named, with the desktop entry's icon, as the PipeWire driver names its
  // stream, so the desktop's sound settings show it either way.
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.tindrel.Tindrel");
  context_.reset(pa_context_new_with_proplist(mainloop_->api(), "Tindrel", props));
  pa_proplist_free(props);
  if (!context_) {
    TearDown();
    return MMSYSERR_NOMEM;
  }
  pa_context_set_state_callback(context_.get(), &OnContextState, this);
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Fail(pulse::ResultFromPulseError(pa_context_errno(context_.get())));
  }
  if (MMRESULT result =
          AwaitReady(context_.get(), &pa_context_get_state, PA_CONTEXT_READY, &PA_CONTEXT_IS_GOOD);
      result != MMSYSERR_NOERROR) {
    return result;
  }
  // The answer comes long before data flows; until then fragments stay.
  steadyFragments_ = false;
  Operation(pa_context_get_server_info(context_.get(), &OnServerInfo, this));
  return MMSYSERR_NOERROR;
}

pa_buffer_attr PulseCaptureDriver::BufferAttr(pa_usec_t fragmentUsec) const {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec_));
  return attr;
}

int PulseCaptureDriver::ConnectStream(bool corked) {
  stream_.reset(pa_stream_new(context_.get(), "Recording", &spec_, nullptr));
  takenFromStream_ = 0;
  if (!stream_) {
    return pa_context_errno(context_.get());
  }
  pa_stream_set_state_callback(stream_.get(), &OnStreamState, this);
  pa_stream_set_read_callback(stream_.get(), &OnReadable, this);

  // Without a fragment size of our own the server may hand data over in
  // one-byte pieces or in bursts of seconds; with ADJUST_LATENCY it also
  // sets the source's latency to match.
  settled_ = false;
  const pa_buffer_attr attr = BufferAttr(kFirstFragmentUsec);
  unsigned flags = PA_STREAM_ADJUST_LATENCY;
  if (corked) {
    flags |= PA_STREAM_START_CORKED;
  }
  if (pa_stream_connect_record(stream_.get(), nullptr, &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
    int error = pa_context_errno(context_.get());
    stream_.reset();
    return error == PA_OK ? PA_ERR_UNKNOWN : error;
  }
  return PA_OK;
}

MMRESULT PulseCaptureDriver::OpenStream() {
  // Open makes its stream corked, so that the server checks the format and
  // the source now and no byte flows before Start.
  if (int error = ConnectStream(true); error != PA_OK) {
    return Fail(error == PA_ERR_INVALID ? WAVERR_BADFORMAT : pulse::ResultFromPulseError(error));
  }
  return AwaitReady(stream_.get(), &pa_stream_get_state, PA_STREAM_READY, &PA_STREAM_IS_GOOD);
}

template <typename Object, typename State>
MMRESULT PulseCaptureDriver::AwaitReady(const Object* object, State (*stateOf)(const Object*), State ready,
                                        int (*good)(State)) {
  const bool settled = mainloop_->RunUntil(
      [&] {
        const State state = stateOf(object);
        return state == ready || !good(state);
      },
      kOpenTimeoutMs);
  if (!settled) {
    return Fail(MMSYSERR_ERROR);
  }
  if (stateOf(object) != ready) {
    return Fail(pulse::ResultFromPulseError(pa_context_errno(context_.get())));
  }
  return MMSYSERR_NOERROR;
}

MMRESULT PulseCaptureDriver::Fail(MMRESULT result) {
  TearDown();
  return result;
}

void PulseCaptureDriver::TearDown() {
  if (!mainloop_) return;
  RetireStream();
  if (context_) {
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    // The context, and the loop under it, go once no dispatch uses them.
    auto context = std::make_shared<Context>(std::move(context_));
    mainloop_->AfterDispatch([context] { context->reset(); });
  }
  pulse::PacedMainloop::Release(std::move(mainloop_));
}

void PulseCaptureDriver::RetireStream() {
  if (!stream_) return;
  pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
  pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
  auto stream = std::make_shared<Stream>(std::move(stream_));
  mainloop_->AfterDispatch([stream] { stream->reset(); });
}

void PulseCaptureDriver::ReplaceStream() {
  RetireStream();
  if (!lost_ && ConnectStream(true) != PA_OK) stream_.reset();
}

void PulseCaptureDriver::Start() {
  if (!context_ || lost_ || running_) {
    return;
  }
  running_ = true;
  if (!stream_) {
    ReportLost();
    return;
  }
  if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
    // The stream Stop made is not set up yet; it starts once it is.
    uncorkWhenReady_ = true;
    return;
  }
  Uncork();
}

void PulseCaptureDriver::Stop() {
  if (!stream_ || !running_) {
    running_ = false;
    return;
  }
  if (uncorkWhenReady_) {
    // Started on a stream still being set up, which was never uncorked: it
    // holds nothing, and stays for the next Start.
    uncorkWhenReady_ = false;
    running_ = false;
    return;
  }
  if (mainloop_->Dispatching()) {
    StopWithoutWaiting();
    return;
  }
  if (!lost_) {
    // A sink called meanwhile may stop, start or close the driver itself;
    // the stream it let go of is no longer this Stop's to finish.
    const std::shared_ptr<bool> alive = alive_;
    pa_stream* stopping = stream_.get();
    const auto settled = [&] { return !*alive || lost_ || stream_.get() != stopping; };
    // PulseAudio sends what the source captured before it answers the cork;
    // PipeWire's server holds back what it has not sent yet of a corked
    // stream, which after a hold-up is seconds. So the server is first
    // asked how far the source has written, and that much is taken.
    bool answered = TakeWhatTheServerHolds(stopping, settled);
    if (settled()) {
      if (!*alive || stream_.get() != stopping) return;
    } else if (answered) {
      bool corked = false;
      Operation cork(pa_stream_cork(
          stopping, 1, [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; }, &corked));
      answered = cork && mainloop_->RunUntil([&] { return corked || settled(); }, kStopTimeoutMs);
    }
    if (!*alive || stream_.get() != stopping) return;
    if (!lost_) {
      Drain();
      if (!*alive || stream_.get() != stopping) return;
      // A server that does not confirm may still hold part of what was
      // captured; what did arrive is kept, and the source counts as lost so
      // that the recording says it may be short.
      if (!answered) {
        ReportLost();
        if (!*alive || stream_.get() != stopping) return;
      }
    }
  }
  running_ = false;
  uncorkWhenReady_ = false;
  // A source whose data the server may still rewind (a monitor, or a filter
  // over one) holds its newest few milliseconds back from a stream, and a
  // corked stream would hand them out after the next uncork, ahead of fresh
  // data. They go with the stream instead. The next one is made now, corked,
  // so that a Resume only uncorks: setting a stream up costs PipeWire a
  // quantum or more.
  ReplaceStream();
}

bool PulseCaptureDriver::TakeWhatTheServerHolds(pa_stream* stream, const std::function<bool()>& settled) {
  bool updated = false;
  Operation timing(pa_stream_update_timing_info(
      stream, [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; }, &updated));
  if (!timing) return false;
  if (!mainloop_->RunUntil([&] { return updated || settled(); }, kStopTimeoutMs)) return false;
  if (settled()) return true;
  const pa_timing_info* timingInfo = pa_stream_get_timing_info(stream);
  if (!timingInfo || timingInfo->write_index_corrupt || timingInfo->write_index <= 0) return true;
  const auto written = static_cast<uint64_t>(timingInfo->write_index);
  // Only a bound on the wait: a server that counts otherwise is corked
  // after it, as before.
  mainloop_->RunUntil([&] { return takenFromStream_ >= written || settled(); }, kStopTimeoutMs);
  return true;
}

void PulseCaptureDriver::StopWithoutWaiting() {
  // What has arrived is handed over; a Drain under way (the sink called
  // from it) has handed over what it took so far and takes no more.
  if (!lost_ && !draining_) {
    const std::shared_ptr<bool> alive = alive_;
    pa_stream* stopping = stream_.get();
    Drain();
    if (!*alive || stream_.get() != stopping || !running_) return;
  }
  running_ = false;
  uncorkWhenReady_ = false;
  ReplaceStream();
}

void PulseCaptureDriver::Uncork() {
  // Nothing waits for the answer: data simply begins to arrive. Letting go
  // of the operation only forgets the reply; the server still uncorks.
  Operation(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
  // libpulse writes requests from its loop; sent now, the sound starts now
  // rather than at the next service.
  mainloop_->Serve();
}

void PulseCaptureDriver::Close() {
  sink_ = nullptr;
  running_ = false;
  uncorkWhenReady_ = false;
  TearDown();
}

void PulseCaptureDriver::Drain(size_t readable) {
  pa_stream* stream = stream_.get();
  if (!stream || draining_) {
    return;
  }
  const std::shared_ptr<bool> alive = alive_;
  draining_ = true;
  // Told how much there is, it stops without asking once more for nothing.
  for (size_t taken = 0; taken < readable;) {
    const void* data = nullptr;
    size_t count = 0;
    if (pa_stream_peek(stream, &data, &count) < 0 || count == 0) {
      break;
    }
    if (running_ && sink_) {
      SettleFragments();
      if (data) {
        sink_->Deliver(static_cast<const uint8_t*>(data), count);
      } else {
        // A hole: the server lost data here. Silence of the same length
        // keeps the recording's timing right.
        DeliverSilence(count);
      }
      // The sink may have let go of the driver or of this stream; what
      // was peeked then goes with the stream.
      if (!*alive) return;
      if (stream_.get() != stream) break;
    }
    pa_stream_drop(stream);
    takenFromStream_ += count;
    taken += count;
  }
  draining_ = false;
}

void PulseCaptureDriver::SettleFragments() {
  if (settled_ || !steadyFragments_) {
    return;
  }
  settled_ = true;
  // Nothing waits for the answer; the pieces simply grow. The server keeps
  // what it holds, so no byte is lost on the way.
  const pa_buffer_attr attr = BufferAttr(kSteadyFragmentUsec);
  Operation(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
}

void PulseCaptureDriver::DeliverSilence(size_t count) {
  const std::shared_ptr<bool> alive = alive_;
  while (count > 0 && running_ && sink_) {
    size_t piece = std::min(count, silence_.size());
    sink_->Deliver(silence_.data(), piece);
    if (!*alive) return;
    count -= piece;
  }
}

void PulseCaptureDriver::ReportLost() {
  if (!sink_ || lost_) {
    return;
  }
  lost_ = true;
  running_ = false;
  sink_->Lost();
}

void PulseCaptureDriver::OnContextState(pa_context* context, void* self) {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    static_cast<PulseCaptureDriver*>(self)->ReportLost();
  }
}

void PulseCaptureDriver::OnStreamState(pa_stream* stream, void* self) {
  auto* driver = static_cast<PulseCaptureDriver*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(state)) {
    driver->ReportLost();
  } else if (state == PA_STREAM_READY && driver->uncorkWhenReady_) {
    driver->uncorkWhenReady_ = false;
    driver->Uncork();
  }
}

void PulseCaptureDriver::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
  static_cast<PulseCaptureDriver*>(self)->steadyFragments_ =
      info && info->server_name && std::strstr(info->server_name, "PipeWire") == nullptr;
}

void PulseCaptureDriver::OnReadable(pa_stream*, size_t bytes, void* self) {
  static_cast<PulseCaptureDriver*>(self)->Drain(bytes);
}

}  // namespace

std::unique_ptr<CaptureDriver> pulse::MakePulseCaptureDriver() {
  return std::make_unique<PulseCaptureDriver>();
}

}  // namespace platform
