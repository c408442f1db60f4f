// A small WAV reader that knows nothing of the code under test, and the one
// check of a finished recording that every suite uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tindrel_test {

struct WavHeader {
  std::string riffId, waveId, fmtId, dataId;
  uint32_t riffSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
  uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
};

// Reads `count` bytes at `offset`; fails the test on a short read.
std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t count);
std::vector<uint8_t> ReadWhole(const std::string& path);
uint64_t FileLength(const std::string& path);
WavHeader ReadHeader(const std::string& path);

// Checks that the file is a PCM WAV of the fixed format whose header agrees
// with its length and whose data are `audio`.
void ExpectWavHolding(const std::string& path, const std::vector<uint8_t>& audio);

}  // namespace tindrel_test
