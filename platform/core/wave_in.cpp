// Waveform input: the device handles, the buffer queue, done marks, byte
// positions and the buffer notifications, kept once here for every capture
// driver. A driver only opens a source and delivers bytes (capture_driver.h).
//
// Implements: waveInOpen on WAVE_MAPPER (or device 0) for PCM, 8 or 16 bits,
// 1 or 2 channels, 8000 to 192000 samples per second; CALLBACK_WINDOW
// (MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE posted to the window) and
// CALLBACK_NULL; waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer,
// waveInStart, waveInStop, waveInReset, waveInClose; waveInGetPosition in
// bytes, samples and milliseconds.
// Leaves out: function, thread and event callbacks, WAVE_FORMAT_QUERY and the
// other open flags, device enumeration and capabilities, SMPTE and MIDI
// times (answered in bytes, as Windows does).
// Bytes that find no buffer queued wait in the device, in order, and fill
// the next buffers queued, ahead of anything captured later: after a hold-up
// of the whole process (a debugger, a frozen cgroup, a suspended machine)
// the sound server hands over seconds at once, far more than the queued
// buffers take, and the program can queue them again only once it runs
// again (and a stop hands over all of it before the program may). Up to a
// minute of audio waits; more, or what still waits at a reset or a close,
// after which no buffer comes, is lost as on a device that overran. Such
// bytes are counted, a gap in a running capture is told to the window as it
// begins (platform/capture_overrun.h), and each gap is reported on stderr
// once buffers come back, so that no loss goes unnoticed.
#include "platform/core/wave_in.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/capture_overrun.h"
#include "platform/core/handles.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/test_hooks.h"

namespace platform {
namespace {

size_t droppedBytes = 0;  // by every device since the layer was reset
// How much audio may wait for buffers, in seconds of the device's format.
constexpr size_t kWaitingSeconds = 60;

class WaveInDevice final : public CaptureSink {
 public:
  WaveInDevice(HWND window, const WAVEFORMATEX& format) : window_(window), format_(format) {}

  MMRESULT Open() {
    driver_ = MakeCaptureDriver();
    if (!driver_) return MMSYSERR_NODRIVER;
    MMRESULT result = driver_->Open(format_, *this);
    if (result != MMSYSERR_NOERROR) driver_.reset();
    return result;
  }

  void SetHandle(HWAVEIN handle) { handle_ = handle; }

  // >>capture sink
  void Deliver(const uint8_t* data, size_t count) override {
    if (!started_) return;
    // Behind what waits already, which goes into buffers first.
    const size_t taken = waiting_.empty() ? Fill(data, count) : 0;
    Wait(data + taken, count - taken);
  }

  void Lost() override {
    lost_ = true;
    ReturnAll();
    DropWaiting();
  }

  // >>device calls
  size_t Queued() const { return queue_.size(); }
  bool IsLost() const { return lost_; }

  MMRESULT AddBuffer(WAVEHDR* header) {
    if (lost_) return MMSYSERR_NODRIVER;
    if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~DWORD(WHDR_DONE)) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    queue_.push_back(header);
    FillFromWaiting();
    return MMSYSERR_NOERROR;
  }

  MMRESULT Start() {
    if (lost_) return MMSYSERR_NODRIVER;
    if (!started_) {
      started_ = true;
      driver_->Start();
    }
    return MMSYSERR_NOERROR;
  }

  // A driver that cannot stop cleanly (a server that never confirms) reports
  // the source lost from inside its Stop; that stop then fails as on a device
  // that went away, after what had arrived was returned.
  MMRESULT Stop() {
    const bool wasLost = lost_;
    StopDriver();
    if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) ReturnHead();
    return lost_ && !wasLost ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
  }

  MMRESULT Reset() {
    const bool wasLost = lost_;
    StopDriver();
    ReturnAll();
    DropWaiting();
    position_ = 0;
    return lost_ && !wasLost ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
  }

  void Close() {
    DropWaiting();
    ReportGap();
    driver_->Close();
    driver_.reset();
    Post(MM_WIM_CLOSE, 0);
  }

  void Announce() { Post(MM_WIM_OPEN, 0); }

  uint64_t Position() const { return position_; }
  const WAVEFORMATEX& Format() const { return format_; }

 private:
  // The driver hands over what it still holds while started_ is set, so those
  // bytes reach the buffers before anything is returned.
  void StopDriver() {
    if (!started_) return;
    driver_->Stop();
    started_ = false;
  }

  // Copies into the queued buffers, returning each that fills; the count
  // taken.
  size_t Fill(const uint8_t* data, size_t count) {
    if (count > 0 && !queue_.empty()) ReportGap();
    size_t taken = 0;
    while (taken < count && !queue_.empty()) {
      WAVEHDR* head = queue_.front();
      size_t room = head->dwBufferLength - head->dwBytesRecorded;
      size_t n = std::min(room, count - taken);
      std::memcpy(head->lpData + head->dwBytesRecorded, data + taken, n);
      head->dwBytesRecorded += static_cast<DWORD>(n);
      position_ += n;
      taken += n;
      if (head->dwBytesRecorded == head->dwBufferLength) ReturnHead();
    }
    if (taken > 0) overrunTold_ = false;
    return taken;
  }

  void FillFromWaiting() {
    if (waiting_.empty()) return;
    const size_t taken = Fill(waiting_.data(), waiting_.size());
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  // Keeps what found no buffer, as far as the bound allows.
  void Wait(const uint8_t* data, size_t count) {
    const size_t bound = size_t{format_.nAvgBytesPerSec} * kWaitingSeconds;
    const size_t kept = std::min(count, bound - std::min(bound, waiting_.size()));
    waiting_.insert(waiting_.end(), data, data + kept);
    const size_t lost = count - kept;
    // A running capture that loses audio ends its recording: told once per
    // gap, which lasts until buffers take bytes again.
    if (lost > 0 && !overrunTold_) {
      Post(kCaptureOverrunMessage, static_cast<LPARAM>(lost));
      overrunTold_ = true;
    }
    Drop(lost);
  }

  void Drop(size_t count) {
    gap_ += count;
    droppedBytes += count;
  }

  void DropWaiting() {
    Drop(waiting_.size());
    waiting_.clear();
  }

  void ReportGap() {
    if (gap_ == 0) return;
    std::fprintf(stderr, "%s: the input had no buffer to fill: %zu bytes of audio were lost\n",
                 program_invocation_short_name, gap_);
    gap_ = 0;
  }

  void ReturnHead() {
    WAVEHDR* header = queue_.front();
    queue_.pop_front();
    header->dwFlags = (header->dwFlags & ~DWORD(WHDR_INQUEUE)) | WHDR_DONE;
    Post(MM_WIM_DATA, reinterpret_cast<LPARAM>(header));
  }

  void ReturnAll() {
    while (!queue_.empty()) ReturnHead();
  }

  void Post(UINT message, LPARAM lParam) {
    if (window_ != nullptr) PostMessageA(window_, message, reinterpret_cast<WPARAM>(handle_), lParam);
  }

  HWND window_;
  WAVEFORMATEX format_;
  HWAVEIN handle_ = nullptr;
  std::deque<WAVEHDR*> queue_;
  uint64_t position_ = 0;
  size_t gap_ = 0;            // lost since buffers last took bytes
  bool overrunTold_ = false;  // the window knows of the gap that runs now
  // Captured bytes that found no buffer queued, oldest first.
  std::vector<uint8_t> waiting_;
  bool started_ = false;
  bool lost_ = false;
  // Declared last so that it goes first: a driver may still refer to its sink
  // while it is torn down.
  std::unique_ptr<CaptureDriver> driver_;
};

// Handle values come from the layer's one counter, so a stale handle stays
// stale.
struct DeviceTable {
  std::unordered_map<uintptr_t, std::unique_ptr<WaveInDevice>> devices;
};

DeviceTable& Devices() {
  static DeviceTable& table = *new DeviceTable;
  return table;
}

void ForgetDevices() {
  Devices().devices.clear();
  droppedBytes = 0;
}
ResetHook resetWaveIn{&ForgetDevices};

WaveInDevice* Lookup(HWAVEIN handle) {
  auto& devices = Devices().devices;
  auto it = devices.find(reinterpret_cast<uintptr_t>(handle));
  return it == devices.end() ? nullptr : it->second.get();
}

bool IsSupportedFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.nSamplesPerSec < 8000 || f.nSamplesPerSec > 192000) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec == DWORD{f.nBlockAlign} * f.nSamplesPerSec;
}

// The checks that every header call shares.
MMRESULT CheckHeaderCall(HWAVEIN device, LPWAVEHDR header, UINT size, WaveInDevice** found) {
  *found = Lookup(device);
  if (*found == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

size_t DroppedByteCount() { return droppedBytes; }

size_t QueuedBufferCount(const CaptureSink& sink) {
  for (const auto& [id, device] : Devices().devices) {
    if (device.get() == &sink) return device->Queued();
  }
  return 0;
}

}  // namespace platform

using platform::WaveInDevice;

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR,
                    DWORD flags) {
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (device == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  if ((flags & ~DWORD(CALLBACK_TYPEMASK)) != 0) return MMSYSERR_INVALFLAG;
  if (!platform::IsSupportedFormat(*format)) return WAVERR_BADFORMAT;
  HWND window = nullptr;
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
      break;
    case CALLBACK_WINDOW:
      window = reinterpret_cast<HWND>(callback);
      if (!IsWindow(window)) return MMSYSERR_INVALPARAM;
      break;
    default:
      return MMSYSERR_NOTSUPPORTED;
  }

  auto opened = std::make_unique<WaveInDevice>(window, *format);
  // The driver's answer goes back as it is, whatever the code.
  MMRESULT result = opened->Open();
  if (result != MMSYSERR_NOERROR) return result;

  auto& table = platform::Devices();
  uintptr_t id = platform::NextHandleValue();
  HWAVEIN handle = reinterpret_cast<HWAVEIN>(id);
  opened->SetHandle(handle);
  WaveInDevice& added = *table.devices.emplace(id, std::move(opened)).first->second;
  *device = handle;
  added.Announce();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
  WaveInDevice* found = platform::Lookup(device);
  if (found == nullptr) return MMSYSERR_INVALHANDLE;
  if (found->Queued() > 0) return WAVERR_STILLPLAYING;
  found->Close();
  platform::Devices().devices.erase(reinterpret_cast<uintptr_t>(device));
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  WaveInDevice* found;
  if (MMRESULT r = platform::CheckHeaderCall(device, header, size, &found); r != MMSYSERR_NOERROR) return r;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  using platform::hooks::WaveInCall;
  if (MMRESULT r = platform::hooks::WaveInCallFailure(WaveInCall::kPrepareHeader); r != MMSYSERR_NOERROR) {
    return r;
  }
  // Preparing a prepared header, such as one that has just come back, changes
  // nothing: its done mark stays.
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  WaveInDevice* found;
  if (MMRESULT r = platform::CheckHeaderCall(device, header, size, &found); r != MMSYSERR_NOERROR) return r;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~DWORD(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) {
  WaveInDevice* found;
  if (MMRESULT r = platform::CheckHeaderCall(device, header, size, &found); r != MMSYSERR_NOERROR) return r;
  using platform::hooks::WaveInCall;
  if (MMRESULT r = platform::hooks::WaveInCallFailure(WaveInCall::kAddBuffer); r != MMSYSERR_NOERROR)
    return r;
  return found->AddBuffer(header);
}

MMRESULT waveInStart(HWAVEIN device) {
  WaveInDevice* found = platform::Lookup(device);
  if (found == nullptr) return MMSYSERR_INVALHANDLE;
  using platform::hooks::WaveInCall;
  if (MMRESULT r = platform::hooks::WaveInCallFailure(WaveInCall::kStart); r != MMSYSERR_NOERROR) return r;
  return found->Start();
}

MMRESULT waveInStop(HWAVEIN device) {
  WaveInDevice* found = platform::Lookup(device);
  if (found == nullptr) return MMSYSERR_INVALHANDLE;
  return found->Stop();
}

MMRESULT waveInReset(HWAVEIN device) {
  WaveInDevice* found = platform::Lookup(device);
  if (found == nullptr) return MMSYSERR_INVALHANDLE;
  return found->Reset();
}

MMRESULT waveInGetPosition(HWAVEIN device, LPMMTIME time, UINT size) {
  WaveInDevice* found = platform::Lookup(device);
  if (found == nullptr) return MMSYSERR_INVALHANDLE;
  if (time == nullptr || size != sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  const uint64_t bytes = found->Position();
  const WAVEFORMATEX& format = found->Format();
  switch (time->wType) {
    case TIME_SAMPLES:
      time->u.sample = static_cast<DWORD>(bytes / format.nBlockAlign);
      break;
    case TIME_MS:
      time->u.ms = static_cast<DWORD>(bytes * 1000 / format.nAvgBytesPerSec);
      break;
    default:
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<DWORD>(bytes);
      break;
  }
  return MMSYSERR_NOERROR;
}
