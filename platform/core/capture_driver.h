// The contract between the core's waveform-input device and a capture driver.
// The core owns the buffer queue, done marks, positions and the posting of
// MM_WIM_DATA; a driver only opens a source and delivers bytes.
//
// Threading: all calls, and all calls into the sink, happen on the loop
// thread. A driver whose data arrives through the main loop delivers from
// inside WindowBackend::Pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32.h"

namespace platform {

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Captured bytes, in order. Only between Start and Stop.
  virtual void Deliver(const uint8_t* data, size_t count) = 0;
  // The source went away; no more bytes will come.
  virtual void Lost() = 0;
};

class CaptureDriver {
 public:
  virtual ~CaptureDriver() = default;
  // Opens the default input in `format` (already checked to be PCM, 8 or 16
  // bits, 1 or 2 channels). Returns MMSYSERR_NOERROR only once capture can
  // start. It may wait for the driver's own connection, but never runs the
  // window's message loop, so no window message is handled meanwhile.
  virtual MMRESULT Open(const WAVEFORMATEX& format, CaptureSink& sink) = 0;
  // Bytes start (or go on) flowing to the sink.
  virtual void Start() = 0;
  // Bytes stop flowing. Everything captured before the call has been
  // delivered to the sink when it returns.
  virtual void Stop() = 0;
  // Releases the source. No calls into the sink afterwards.
  virtual void Close() = 0;
};

// Makes a driver of the kind linked into this program.
std::unique_ptr<CaptureDriver> MakeCaptureDriver();

}  // namespace platform
