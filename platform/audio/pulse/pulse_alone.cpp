// The PulseAudio driver as the only one: for its own tests and benchmarks.
#include "platform/audio/pulse/pulse_capture_driver.h"

namespace platform {

std::unique_ptr<CaptureDriver> MakeCaptureDriver() { return pulse::MakePulseCaptureDriver(); }

}  // namespace platform
