// How waveIn formats and result codes translate to and from PulseAudio's.
#pragma once

#include "platform/win32.h"

#include <pulse/sample.h>

#include <cstdint>
#include <optional>

namespace platform::pulse {

// The sample spec that records `format` as it stands: PCM, unsigned 8-bit
// or signed little-endian 16-bit, one or two channels. Anything else has no
// spec.
std::optional<pa_sample_spec> SampleSpecFor(const WAVEFORMATEX& format);

// The byte that stands for silence in `spec`.
uint8_t SilenceByte(const pa_sample_spec& spec);

// The waveInOpen result for a PulseAudio error met while connecting to the
// server or opening the record stream. A failure that left no error code
// (PA_OK) is still a failure.
MMRESULT ResultFromPulseError(int error);

}  // namespace platform::pulse
