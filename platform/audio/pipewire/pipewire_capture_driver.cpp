// PipeWire capture driver.
//
// Implements:
// - one capture stream (pw_stream) that the session manager links to the
//   default source, in the format asked for (PCM, unsigned 8-bit or signed
//   16-bit little-endian, one or two channels); libpipewire converts from
//   the source's own format and rate;
// - Open: a round trip to the server (no answer means no PipeWire, and the
//   caller may try another driver), a source to record from, the stream
//   linked with its format agreed, and its first quantum through (a link's
//   first quantum is silence: it is not recorded);
// - libpipewire's own loop (pw_loop, not a thread loop: the program has one
//   thread), which the GLib default context serves at a pace (paced_loop.h);
// - the process callback on libpipewire's data thread, which only copies
//   each quantum into a ring (capture_ring.h) that the loop thread empties
//   into the sink when it is served, so that no quantum wakes the window's
//   loop, and a loop kept busy loses nothing for seconds;
// - a small latency (5 ms, as the PulseAudio driver's first fragments)
//   until the first bytes after a Start have come, which wake the loop at
//   once, so that the first byte comes soon; then a steady one (20 ms, as
//   its later fragments), kept over pauses and up to Close: a graph that
//   follows its clients' requests runs at the smallest latency asked for,
//   and 5 ms quanta for the whole recording cost the daemon and every
//   client their CPU; a Resume then waits at most one steady quantum;
// - the stream runs from Open to Close: Start and Stop only open and close
//   the ring, and Stop hands over everything received up to then. A stream
//   deactivated and activated again starts with a quantum of silence and a
//   jump in the sound, so a pause costs the data thread its quanta instead;
// - bytes the ring had no room for delivered as silence;
// - Lost once when the server or the stream goes away after Open.
//
// Leaves out: choosing a device other than the default source, other sample
// formats, volume and latency reporting. The server is found the way
// libpipewire finds it (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR,
// XDG_RUNTIME_DIR); this file reads no environment itself.
// The platform headers go first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/audio/pipewire/pipewire_capture_driver.h"

#include "platform/audio/pipewire/capture_ring.h"
#include "platform/audio/pipewire/paced_loop.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {
namespace {

// A server on this machine answers in milliseconds; these bounds only stop
// a hung server from hanging the program.
constexpr unsigned kHelloTimeoutMs = 2000;
constexpr unsigned kOpenTimeoutMs = 5000;
constexpr unsigned kFirstLatencyMs = 5;
constexpr unsigned kSteadyLatencyMs = 20;
// Seconds of sound the ring holds for a loop that is busy elsewhere.
constexpr uint32_t kRingSeconds = 4;

struct ContextRelease {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreRelease {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamRelease {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
struct RegistryRelease {
  void operator()(pw_registry* registry) const { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry)); }
};

std::optional<spa_audio_info_raw> RawInfoFor(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM || (format.nChannels != 1 && format.nChannels != 2) ||
      format.nSamplesPerSec == 0 || format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8) {
    return std::nullopt;
  }
  spa_audio_info_raw info{};
  switch (format.wBitsPerSample) {
    case 8:
      info.format = SPA_AUDIO_FORMAT_U8;
      break;
    case 16:
      info.format = SPA_AUDIO_FORMAT_S16_LE;
      break;
    default:
      return std::nullopt;
  }
  info.rate = format.nSamplesPerSec;
  info.channels = format.nChannels;
  if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  }
  return info;
}

bool IsSource(const spa_dict* props) {
  const char* kind = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
  return kind && (std::strncmp(kind, "Audio/Source", 12) == 0 || std::strcmp(kind, "Audio/Duplex") == 0);
}

class Driver final : public PipeWireCaptureDriver {
 public:
  Driver() {
    // Safe to call more than once; it only sets libpipewire up.
    pw_init(nullptr, nullptr);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() override { Close(); }

  MMRESULT Open(const WAVEFORMATEX& format, CaptureSink& sink) override;
  void Start() override;
  void Stop() override;
  void Close() override;
  bool ServerAnswered() const override { return answered_; }

 private:
  MMRESULT Connect();
  // True when the server knows a source to record from.
  bool FindSource();
  MMRESULT OpenStream(const spa_audio_info_raw& info);
  // node.latency as a fraction of the stream's rate.
  std::string Latency(unsigned ms) const;
  // Asks for the steady latency once the first bytes after a Start came.
  void SettleLatency();
  MMRESULT Fail(MMRESULT result);
  void TearDown();
  // Delivers what the data thread has put aside (drops it when stopped).
  void Take();
  void ReportLost();

  static void OnCoreDone(void* self, uint32_t id, int seq);
  static void OnCoreError(void* self, uint32_t id, int seq, int res, const char* message);
  static void OnGlobal(void* self, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
  static void OnStreamState(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void OnParamChanged(void* self, uint32_t id, const spa_pod* param);
  static void OnProcess(void* self);  // on the data thread
  static void OnFirstBytes(void* self, uint64_t count);

  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &OnCoreDone;
    events.error = &OnCoreError;
    return events;
  }();
  static constexpr pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &OnGlobal;
    return events;
  }();
  static constexpr pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &OnStreamState;
    events.param_changed = &OnParamChanged;
    events.process = &OnProcess;
    return events;
  }();

  // Declared in the order they are made, so they are released in reverse.
  std::unique_ptr<PacedLoop> loop_;
  spa_source* firstBytes_ = nullptr;  // on loop_, signalled by the data thread
  std::unique_ptr<pw_context, ContextRelease> context_;
  std::unique_ptr<pw_core, CoreRelease> core_;
  spa_hook coreListener_{};
  std::unique_ptr<pw_stream, StreamRelease> stream_;
  spa_hook streamListener_{};

  // Shared with the data thread.
  CaptureRing ring_;
  std::atomic<bool> accepting_{false};  // the data thread keeps what arrives
  std::atomic<bool> wakeOnBytes_{false};
  std::atomic<uint64_t> quantaSeen_{0};

  CaptureSink* sink_ = nullptr;  // set once Open has succeeded
  std::vector<uint8_t> silence_;
  uint32_t rate_ = 0;
  bool settled_ = false;  // the stream asks for the steady latency
  int syncSeq_ = -1;
  bool synced_ = false;
  bool sourceSeen_ = false;
  bool answered_ = false;
  bool formatAgreed_ = false;
  bool failed_ = false;   // the stream or the core reported an error
  bool running_ = false;  // between Start and Stop
  bool lost_ = false;
};

MMRESULT Driver::Open(const WAVEFORMATEX& format, CaptureSink& sink) {
  assert(!loop_ && "the driver is already open");
  answered_ = false;
  std::optional<spa_audio_info_raw> info = RawInfoFor(format);
  if (!info) {
    return WAVERR_BADFORMAT;
  }
  if (MMRESULT result = Connect(); result != MMSYSERR_NOERROR) {
    return result;
  }
  if (!FindSource()) {
    return Fail(MMSYSERR_BADDEVICEID);
  }
  ring_.Reset(format.nAvgBytesPerSec * kRingSeconds);
  silence_.assign(4096, info->format == SPA_AUDIO_FORMAT_U8 ? 0x80 : 0x00);
  if (MMRESULT result = OpenStream(*info); result != MMSYSERR_NOERROR) {
    return result;
  }
  lost_ = false;
  running_ = false;
  sink_ = &sink;
  return MMSYSERR_NOERROR;
}

MMRESULT Driver::Connect() {
  loop_ = PacedLoop::Make([this] { Take(); });
  if (!loop_) {
    return MMSYSERR_NOMEM;
  }
  firstBytes_ = pw_loop_add_event(loop_->loop(), &OnFirstBytes, this);
  context_.reset(pw_context_new(loop_->loop(), nullptr, 0));
  if (!firstBytes_ || !context_) {
    return Fail(MMSYSERR_NOMEM);
  }
  core_.reset(pw_context_connect(context_.get(), nullptr, 0));
  if (!core_) {
    return Fail(MMSYSERR_NODRIVER);
  }
  pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
  return MMSYSERR_NOERROR;
}

bool Driver::FindSource() {
  // The registry lists every object at once, and the sync's answer comes
  // after the list: then it is complete, and the server has answered.
  std::unique_ptr<pw_registry, RegistryRelease> registry(
      pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
  spa_hook listener{};
  if (registry) {
    pw_registry_add_listener(registry.get(), &listener, &kRegistryEvents, this);
  }
  synced_ = failed_ = sourceSeen_ = false;
  syncSeq_ = pw_core_sync(core_.get(), PW_ID_CORE, 0);
  loop_->RunUntil([&] { return synced_ || failed_; }, kHelloTimeoutMs);
  if (registry) {
    spa_hook_remove(&listener);
  }
  answered_ = synced_;
  return synced_ && sourceSeen_;
}

std::string Driver::Latency(unsigned ms) const {
  return std::to_string(rate_ * ms / 1000) + "/" + std::to_string(rate_);
}

MMRESULT Driver::OpenStream(const spa_audio_info_raw& info) {
  rate_ = info.rate;
  settled_ = false;
  const std::string latency = Latency(kFirstLatencyMs);
  // Named as the PulseAudio driver names its stream, with the desktop
  // entry's icon, so the desktop's sound settings show it either way.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
      PW_KEY_APP_NAME, "Tindrel", PW_KEY_APP_ID, "org.tindrel.Tindrel", PW_KEY_APP_ICON_NAME,
      "org.tindrel.Tindrel", PW_KEY_MEDIA_NAME, "Recording", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
  stream_.reset(pw_stream_new(core_.get(), "Recording", props));
  if (!stream_) {
    return Fail(MMSYSERR_NOMEM);
  }
  pw_stream_add_listener(stream_.get(), &streamListener_, &kStreamEvents, this);

  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  spa_audio_info_raw raw = info;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
  formatAgreed_ = false;
  failed_ = false;
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return Fail(MMSYSERR_ERROR);
  }
  wakeOnBytes_ = true;
  if (!loop_->RunUntil([&] { return (formatAgreed_ && quantaSeen_ > 0) || failed_; }, kOpenTimeoutMs) ||
      failed_) {
    return Fail(MMSYSERR_ERROR);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT Driver::Fail(MMRESULT result) {
  TearDown();
  return result;
}

void Driver::TearDown() {
  accepting_ = false;
  wakeOnBytes_ = false;
  if (stream_) {
    // Destroying the stream stops its data thread's part first.
    spa_hook_remove(&streamListener_);
    stream_.reset();
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    core_.reset();
  }
  context_.reset();
  if (firstBytes_) {
    pw_loop_destroy_source(loop_->loop(), firstBytes_);
    firstBytes_ = nullptr;
  }
  loop_.reset();
}

void Driver::Start() {
  if (!stream_ || lost_ || running_) {
    return;
  }
  running_ = true;
  ring_.Skip();
  accepting_ = true;
  wakeOnBytes_ = true;
  loop_->SetEager(true);
}

void Driver::Stop() {
  if (!stream_ || !running_) {
    running_ = false;
    return;
  }
  accepting_ = false;
  wakeOnBytes_ = false;
  loop_->SetEager(false);
  if (!lost_) {
    loop_->Serve();  // takes what the data thread has put aside
  }
  running_ = false;
}

void Driver::SettleLatency() {
  if (settled_ || !stream_ || lost_) {
    return;
  }
  settled_ = true;
  const std::string latency = Latency(kSteadyLatencyMs);
  const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
  const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
  pw_stream_update_properties(stream_.get(), &dict);
}

void Driver::Close() {
  sink_ = nullptr;
  running_ = false;
  TearDown();
}

void Driver::Take() {
  ring_.Read(
      [&](const uint8_t* bytes, uint32_t count) {
        if (running_ && sink_) sink_->Deliver(bytes, count);
      },
      [&](uint64_t missed) {
        // Silence of the same length keeps the recording's timing right.
        while (running_ && sink_ && missed > 0) {
          const size_t piece = std::min<uint64_t>(missed, silence_.size());
          sink_->Deliver(silence_.data(), piece);
          missed -= piece;
        }
      });
}

void Driver::ReportLost() {
  if (!sink_ || lost_) {
    return;
  }
  Take();
  lost_ = true;
  running_ = false;
  accepting_ = false;
  sink_->Lost();
}

void Driver::OnCoreDone(void* self, uint32_t id, int seq) {
  auto* driver = static_cast<Driver*>(self);
  if (id == PW_ID_CORE && seq == driver->syncSeq_) driver->synced_ = true;
}

void Driver::OnCoreError(void* self, uint32_t id, int, int, const char*) {
  // Errors about other objects come as the stream's state.
  if (id == PW_ID_CORE) {
    auto* driver = static_cast<Driver*>(self);
    driver->failed_ = true;
    driver->ReportLost();
  }
}

void Driver::OnGlobal(void* self, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && IsSource(props)) {
    static_cast<Driver*>(self)->sourceSeen_ = true;
  }
}

void Driver::OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) {
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    auto* driver = static_cast<Driver*>(self);
    driver->failed_ = true;
    driver->ReportLost();
  }
}

void Driver::OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format && param) {
    static_cast<Driver*>(self)->formatAgreed_ = true;
  }
}

void Driver::OnProcess(void* self) {
  auto* driver = static_cast<Driver*>(self);
  bool came = false;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(driver->stream_.get())) {
    came = true;
    driver->quantaSeen_.fetch_add(1, std::memory_order_relaxed);
    const spa_buffer* buf = buffer->buffer;
    if (driver->accepting_.load(std::memory_order_acquire) && buf->n_datas > 0 && buf->datas[0].data &&
        buf->datas[0].chunk) {
      const spa_data& data = buf->datas[0];
      const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
      const uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
      if (size > 0) driver->ring_.Write(static_cast<const uint8_t*>(data.data) + offset, size);
    }
    pw_stream_queue_buffer(driver->stream_.get(), buffer);
  }
  if (came && driver->wakeOnBytes_.exchange(false))
    pw_loop_signal_event(driver->loop_->loop(), driver->firstBytes_);
}

void Driver::OnFirstBytes(void* self, uint64_t) {
  // Served at once by the eager loop; from here on the pace takes over.
  auto* driver = static_cast<Driver*>(self);
  driver->loop_->SetEager(false);
  if (driver->running_) driver->SettleLatency();
}

}  // namespace

std::unique_ptr<PipeWireCaptureDriver> MakePipeWireCaptureDriver() { return std::make_unique<Driver>(); }

}  // namespace platform::pipewire
