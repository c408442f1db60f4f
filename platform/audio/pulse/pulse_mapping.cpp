/*
 * Stateless lookups between the two APIs: a wave format yields a sample spec or nothing, and many
 * PulseAudio errors fold into a few waveIn results.
 */
#include "platform/audio/pulse/pulse_mapping.h"

#include <pulse/def.h>

namespace platform::pulse {

std::optional<pa_sample_spec> SampleSpecFor(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) {
    return std::nullopt;
  }
  // Tested at full width, since the cast to uint8_t below would turn 257 channels into 1.
  if (format.nChannels != 1 && format.nChannels != 2) {
    return std::nullopt;
  }
  pa_sample_spec spec{};
  switch (format.wBitsPerSample) {
    case 8:
      spec.format = PA_SAMPLE_U8;
      break;
    case 16:
      spec.format = PA_SAMPLE_S16LE;
      break;
    default:
      return std::nullopt;
  }
  spec.rate = format.nSamplesPerSec;
  spec.channels = static_cast<uint8_t>(format.nChannels);
  // Format and channels already fit here, so this turns on the rate: 0 is refused.
  if (!pa_sample_spec_valid(&spec)) {
    return std::nullopt;
  }
  return spec;
}

// Unsigned samples rest at mid-scale, 128; zero would be their negative peak.
uint8_t SilenceByte(const pa_sample_spec& spec) { return spec.format == PA_SAMPLE_U8 ? 0x80 : 0x00; }

MMRESULT ResultFromPulseError(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
      return MMSYSERR_NODRIVER;
    case PA_ERR_NOENTITY:
      return MMSYSERR_BADDEVICEID;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
    case PA_ERR_BUSY:
    case PA_ERR_EXIST:
      return MMSYSERR_ALLOCATED;
    case PA_ERR_TOOLARGE:
      return MMSYSERR_NOMEM;
    case PA_ERR_NOTSUPPORTED:
      return WAVERR_BADFORMAT;
    // PA_OK lands here too, so no input yields MMSYSERR_NOERROR.
    default:
      return MMSYSERR_ERROR;
  }
}

}  // namespace platform::pulse
