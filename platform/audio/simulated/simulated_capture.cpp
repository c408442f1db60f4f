// The simulated capture driver: a source that a test feeds by hand, running
// the same data path as a real device. Bytes go through the sink into the
// core's buffer queue, which fills real buffers and posts MM_WIM_DATA.
//
// Implements: MakeCaptureDriver; the "simulated capture driver" section of
// platform/testing.h: scripted open results, captures now or held in flight
// until the next capture or stop, losing the device (at once or at the next
// stop), and a record of opens, closes, state and format.
// Leaves out: a pace of its own. Bytes arrive only when a test captures them,
// so moving the virtual clock alone delivers nothing.
#include <algorithm>
#include <vector>

#include "platform/core/capture_driver.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/wave_in.h"
#include "platform/testing.h"

namespace platform {
namespace {

class SimulatedCaptureDriver;

struct Simulation {
  MMRESULT openResult = MMSYSERR_NOERROR;
  bool loseOnNextStop = false;
  int opens = 0;
  int closes = 0;
  WAVEFORMATEX lastFormat{};
  // Every driver alive, oldest first; owned by the waveIn core.
  std::vector<SimulatedCaptureDriver*> drivers;
};

Simulation& Sim() {
  static Simulation& simulation = *new Simulation;
  return simulation;
}

// The drivers themselves belong to the waveIn core, which forgets them in
// its own hook.
void ForgetSimulation() {
  Simulation& sim = Sim();
  sim.openResult = MMSYSERR_NOERROR;
  sim.loseOnNextStop = false;
  sim.opens = 0;
  sim.closes = 0;
  sim.lastFormat = {};
}
ResetHook resetSimulation{&ForgetSimulation};

class SimulatedCaptureDriver final : public CaptureDriver {
 public:
  SimulatedCaptureDriver() { Sim().drivers.push_back(this); }
  ~SimulatedCaptureDriver() override {
    auto& drivers = Sim().drivers;
    drivers.erase(std::remove(drivers.begin(), drivers.end(), this), drivers.end());
  }
  SimulatedCaptureDriver(const SimulatedCaptureDriver&) = delete;
  SimulatedCaptureDriver& operator=(const SimulatedCaptureDriver&) = delete;

  MMRESULT Open(const WAVEFORMATEX& format, CaptureSink& sink) override {
    Simulation& sim = Sim();
    if (sim.openResult != MMSYSERR_NOERROR) return sim.openResult;
    sink_ = &sink;
    ++sim.opens;
    sim.lastFormat = format;
    return MMSYSERR_NOERROR;
  }

  void Start() override { started_ = true; }

  void Stop() override {
    if (started_) HandOver();
    if (started_ && Sim().loseOnNextStop) {
      Sim().loseOnNextStop = false;
      Lose();
    }
    started_ = false;
  }

  void Close() override {
    started_ = false;
    inFlight_.clear();
    sink_ = nullptr;
    ++Sim().closes;
  }

  bool IsOpen() const { return sink_ != nullptr; }
  bool Started() const { return started_; }
  size_t Queued() const { return sink_ == nullptr ? 0 : QueuedBufferCount(*sink_); }

  void Capture(const uint8_t* data, size_t count) {
    if (!Capturing()) return;
    HandOver();
    sink_->Deliver(data, count);
  }

  void HoldInFlight(const std::vector<uint8_t>& bytes) {
    if (Capturing()) inFlight_.insert(inFlight_.end(), bytes.begin(), bytes.end());
  }

  void Lose() {
    if (sink_ == nullptr || lost_) return;
    lost_ = true;
    started_ = false;
    inFlight_.clear();
    sink_->Lost();
  }

 private:
  bool Capturing() const { return sink_ != nullptr && started_ && !lost_; }

  void HandOver() {
    if (inFlight_.empty() || lost_) return;
    std::vector<uint8_t> bytes;
    bytes.swap(inFlight_);
    sink_->Deliver(bytes.data(), bytes.size());
  }

  CaptureSink* sink_ = nullptr;
  bool started_ = false;
  bool lost_ = false;
  std::vector<uint8_t> inFlight_;
};

// The newest open device; tests drive one device at a time.
SimulatedCaptureDriver* Current() {
  auto& drivers = Sim().drivers;
  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
    if ((*it)->IsOpen()) return *it;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<CaptureDriver> MakeCaptureDriver() { return std::make_unique<SimulatedCaptureDriver>(); }

namespace testing {

void SetOpenResult(MMRESULT result) { Sim().openResult = result; }

void Capture(const std::vector<uint8_t>& bytes) {
  if (SimulatedCaptureDriver* driver = Current()) driver->Capture(bytes.data(), bytes.size());
}

void CaptureSignal(size_t count, const std::function<uint8_t(size_t index)>& sample) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = sample(i);
  Capture(bytes);
}

void CaptureInFlight(const std::vector<uint8_t>& bytes) {
  if (SimulatedCaptureDriver* driver = Current()) driver->HoldInFlight(bytes);
}

void LoseDevice() {
  if (SimulatedCaptureDriver* driver = Current()) driver->Lose();
}

void LoseDeviceOnNextStop() { Sim().loseOnNextStop = true; }

CaptureInfo SimulatedCapture() {
  const Simulation& sim = Sim();
  CaptureInfo info;
  info.opens = sim.opens;
  info.closes = sim.closes;
  info.format = sim.lastFormat;
  info.droppedBytes = DroppedByteCount();
  if (const SimulatedCaptureDriver* driver = Current()) {
    info.open = true;
    info.started = driver->Started();
    info.queuedBuffers = driver->Queued();
  }
  return info;
}

}  // namespace testing
}  // namespace platform
