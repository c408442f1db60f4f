// The native PipeWire capture driver, for the selection between drivers.
#pragma once

#include <memory>

#include "platform/core/capture_driver.h"

namespace platform::pipewire {

class PipeWireCaptureDriver : public CaptureDriver {
 public:
  // Whether a PipeWire server answered the last Open: false means Open
  // failed without reaching one, and another driver may be tried.
  virtual bool ServerAnswered() const = 0;
};

std::unique_ptr<PipeWireCaptureDriver> MakePipeWireCaptureDriver();

}  // namespace platform::pipewire
