// A stand-in main window that routes the device's notifications and
// WM_FINALIZE as the real one does, a status control, a scratch folder and a
// small WAV reader that knows nothing of the code under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "recording/capture_state.h"
#include "recording/recording_control.h"
#include "wavfile/output_file.h"

namespace recording_test {

namespace pt = platform::testing;

inline constexpr size_t kBufferBytes = 22050;
inline constexpr uint64_t kLimit = 0xFFFFFFFFu;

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

// Distinct bytes that do not repeat with the buffer length, so a lost, doubled
// or reordered stretch shows.
std::vector<uint8_t> Signal(size_t count, uint32_t seed = 0);

// Checks that the file is a PCM WAV of the fixed format whose header agrees
// with its length and whose data are `audio`.
void ExpectWavHolding(const std::string& path, const std::vector<uint8_t>& audio);

// Lowers the process's file size limit for its lifetime.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the output path, as the chooser would.
  void Choose(const std::string& path);
  // Hands bytes to the device as a real one would, a part at a time, with the
  // queue served in between; returns them for the expected file contents.
  std::vector<uint8_t> Feed(const std::vector<uint8_t>& bytes);
  // Stop, then everything it posted.
  void StopAndServe();

  std::string Status() const;
  // The boxes shown so far must be exactly these texts, each with the
  // program's caption, OK only and the main window as owner.
  void ExpectBoxes(const std::vector<std::string>& texts) const;
  void ExpectDeviceReleased() const;
  // Whether a message of this kind is waiting for the main window.
  bool Waiting(UINT message) const;

  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace recording_test
