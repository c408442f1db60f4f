// The PulseAudio capture driver, for the program's choice between drivers
// (audio/choice/) and for builds that link it alone (pulse_alone.cpp).
#pragma once

#include <memory>

#include "platform/core/capture_driver.h"

namespace platform::pulse {

std::unique_ptr<CaptureDriver> MakePulseCaptureDriver();

}  // namespace platform::pulse
