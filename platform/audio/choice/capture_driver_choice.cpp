// The program's capture driver: PipeWire's own when a PipeWire server
// answers, PulseAudio's (or PipeWire's pulse server through it) otherwise.
// Chosen again at each Open, so a server that comes or goes between
// recordings is followed.
#include "platform/audio/pipewire/pipewire_capture_driver.h"
#include "platform/audio/pulse/pulse_capture_driver.h"

namespace platform {
namespace {

class DriverChoice final : public CaptureDriver {
 public:
  MMRESULT Open(const WAVEFORMATEX& format, CaptureSink& sink) override {
    auto native = pipewire::MakePipeWireCaptureDriver();
    const MMRESULT result = native->Open(format, sink);
    if (result == MMSYSERR_NOERROR || native->ServerAnswered()) {
      chosen_ = std::move(native);
      return result;
    }
    chosen_ = pulse::MakePulseCaptureDriver();
    return chosen_->Open(format, sink);
  }
  void Start() override {
    if (chosen_) chosen_->Start();
  }
  void Stop() override {
    if (chosen_) chosen_->Stop();
  }
  void Close() override {
    if (chosen_) chosen_->Close();
    chosen_.reset();
  }

 private:
  std::unique_ptr<CaptureDriver> chosen_;
};

}  // namespace

std::unique_ptr<CaptureDriver> MakeCaptureDriver() { return std::make_unique<DriverChoice>(); }

}  // namespace platform
