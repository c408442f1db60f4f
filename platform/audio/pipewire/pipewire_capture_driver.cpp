// PipeWire capture driver.
//
// Implements:
// - one capture stream (pw_stream) linked by the session manager to the
//   default source, in the format asked for (PCM, unsigned 8-bit or signed
//   16-bit little-endian, one or two channels); PipeWire converts from the
//   source's own format and rate;
// - Open connects inactive and waits until the format is agreed, so that no
//   byte flows before Start;
// - libpipewire's own loop (pw_loop, not a thread loop: the program has one
//   thread), which the GLib default context serves at a pace (paced_loop.h);
//   the stream's data thread inside libpipewire only hands buffers over to
//   that loop;
// - a small latency (5 ms), so that the first byte comes soon after Start,
//   the same the PulseAudio driver asks for;
// - Start activates the stream; Stop takes what has arrived, delivers it and
//   deactivates;
// - Lost once when the server or the stream goes away after Open.
//
// Leaves out: choosing a device other than the default source, other sample
// formats, volume and latency reporting. The server is found the way
// libpipewire finds it (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR,
// XDG_RUNTIME_DIR); this file reads no environment itself.
// The platform headers go first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/audio/pipewire/pipewire_capture_driver.h"

#include "platform/audio/pipewire/paced_loop.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace platform::pipewire {
namespace {

// A server on this machine answers in milliseconds; these bounds only stop
// a hung server from hanging the program.
constexpr unsigned kOpenTimeoutMs = 5000;
constexpr unsigned kStopTimeoutMs = 2000;
constexpr unsigned kLatencyMs = 5;

struct ContextRelease {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreRelease {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamRelease {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

std::optional<spa_audio_info_raw> RawInfoFor(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM || (format.nChannels != 1 && format.nChannels != 2) ||
      format.nSamplesPerSec == 0) {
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
  MMRESULT OpenStream(const spa_audio_info_raw& info, uint32_t bytesPerFrame);
  MMRESULT Fail(MMRESULT result);
  void TearDown();
  void Drain();
  void ReportLost();

  static void OnCoreError(void* self, uint32_t id, int seq, int res, const char* message);
  static void OnStreamState(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void OnParamChanged(void* self, uint32_t id, const spa_pod* param);
  static void OnProcess(void* self);

  static constexpr pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &OnCoreError;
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
  std::unique_ptr<pw_context, ContextRelease> context_;
  std::unique_ptr<pw_core, CoreRelease> core_;
  spa_hook coreListener_{};
  std::unique_ptr<pw_stream, StreamRelease> stream_;
  spa_hook streamListener_{};

  CaptureSink* sink_ = nullptr;  // set once Open has succeeded
  bool answered_ = false;
  bool formatAgreed_ = false;
  bool failed_ = false;   // the stream or the core reported an error
  bool running_ = false;  // between Start and Stop
  bool lost_ = false;
  bool awaitingFirst_ = false;  // started, and no byte delivered yet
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
  answered_ = true;
  if (MMRESULT result = OpenStream(*info, format.nBlockAlign); result != MMSYSERR_NOERROR) {
    return result;
  }
  lost_ = false;
  running_ = false;
  sink_ = &sink;
  return MMSYSERR_NOERROR;
}

MMRESULT Driver::Connect() {
  loop_ = PacedLoop::Make();
  if (!loop_) {
    return MMSYSERR_NOMEM;
  }
  context_.reset(pw_context_new(loop_->loop(), nullptr, 0));
  if (!context_) {
    return Fail(MMSYSERR_NOMEM);
  }
  core_.reset(pw_context_connect(context_.get(), nullptr, 0));
  if (!core_) {
    return Fail(MMSYSERR_NODRIVER);
  }
  pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
  return MMSYSERR_NOERROR;
}

MMRESULT Driver::OpenStream(const spa_audio_info_raw& info, uint32_t bytesPerFrame) {
  const std::string latency = std::to_string(info.rate * kLatencyMs / 1000) + "/" + std::to_string(info.rate);
  (void)bytesPerFrame;
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                        "Production", PW_KEY_APP_NAME, "Tindrel", PW_KEY_APP_ICON_NAME, "org.tindrel.Tindrel",
                        PW_KEY_APP_ID, "org.tindrel.Tindrel", PW_KEY_NODE_NAME, "Tindrel", PW_KEY_MEDIA_NAME,
                        "Recording", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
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
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                  PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return Fail(MMSYSERR_ERROR);
  }
  if (!loop_->RunUntil([&] { return formatAgreed_ || failed_; }, kOpenTimeoutMs)) {
    return Fail(MMSYSERR_ERROR);
  }
  if (failed_) {
    return Fail(MMSYSERR_ERROR);
  }
  // The session manager links only an active stream; once it has, the
  // stream waits inactive for Start.
  pw_stream_set_active(stream_.get(), false);
  loop_->Serve();
  return MMSYSERR_NOERROR;
}

MMRESULT Driver::Fail(MMRESULT result) {
  TearDown();
  return result;
}

void Driver::TearDown() {
  if (stream_) {
    spa_hook_remove(&streamListener_);
    stream_.reset();
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    core_.reset();
  }
  context_.reset();
  loop_.reset();
}

void Driver::Start() {
  if (!stream_ || lost_ || running_) {
    return;
  }
  running_ = true;
  awaitingFirst_ = true;
  loop_->SetEager(true);
  pw_stream_set_active(stream_.get(), true);
  // Sent now, the sound starts now rather than at the next service.
  loop_->Serve();
}

void Driver::Stop() {
  if (!stream_ || !running_) {
    running_ = false;
    return;
  }
  if (!lost_) {
    // What the data thread has handed over by now is taken and delivered.
    loop_->Serve();
    Drain();
    pw_stream_set_active(stream_.get(), false);
    loop_->Serve();
  }
  running_ = false;
  awaitingFirst_ = false;
  loop_->SetEager(false);
  (void)kStopTimeoutMs;
}

void Driver::Close() {
  sink_ = nullptr;
  running_ = false;
  TearDown();
}

void Driver::Drain() {
  if (!stream_) return;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_.get())) {
    spa_buffer* buf = buffer->buffer;
    if (running_ && sink_ && buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk) {
      const spa_data& data = buf->datas[0];
      const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
      const uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
      if (size > 0) {
        sink_->Deliver(static_cast<const uint8_t*>(data.data) + offset, size);
        if (awaitingFirst_) {
          awaitingFirst_ = false;
          loop_->SetEager(false);
        }
      }
    }
    pw_stream_queue_buffer(stream_.get(), buffer);
  }
}

void Driver::ReportLost() {
  if (!sink_ || lost_) {
    return;
  }
  lost_ = true;
  running_ = false;
  sink_->Lost();
}

void Driver::OnCoreError(void* self, uint32_t id, int, int, const char*) {
  auto* driver = static_cast<Driver*>(self);
  if (id == PW_ID_CORE) {
    driver->failed_ = true;
    driver->ReportLost();
  }
}

void Driver::OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) {
  auto* driver = static_cast<Driver*>(self);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    driver->failed_ = true;
    driver->ReportLost();
  }
}

void Driver::OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format && param) {
    static_cast<Driver*>(self)->formatAgreed_ = true;
  }
}

void Driver::OnProcess(void* self) { static_cast<Driver*>(self)->Drain(); }

}  // namespace

std::unique_ptr<PipeWireCaptureDriver> MakePipeWireCaptureDriver() { return std::make_unique<Driver>(); }

}  // namespace platform::pipewire
