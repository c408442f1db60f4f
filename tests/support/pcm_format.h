// A consistent PCM format record for tests that open devices.
#pragma once

#include "platform/win32.h"

namespace tindrel_test {

inline WAVEFORMATEX PcmFormat(WORD bits, WORD channels, DWORD rate = 22050) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  return format;
}

}  // namespace tindrel_test
