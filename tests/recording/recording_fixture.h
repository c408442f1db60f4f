// A stand-in main window that routes the device's notifications and
// WM_FINALIZE as the real one does, a status control and a scratch folder.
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
#include "tests/support/byte_pattern.h"
#include "tests/support/wav_reading.h"
#include "wavfile/output_file.h"

namespace recording_test {

namespace pt = platform::testing;
using tindrel_test::ExpectWavHolding;
using tindrel_test::FileLength;
using tindrel_test::PatternBytes;
using tindrel_test::ReadHeader;
using tindrel_test::ReadRange;
using tindrel_test::ReadWhole;
using tindrel_test::WavHeader;

inline constexpr size_t kBufferBytes = 22050;
inline constexpr uint64_t kLimit = 0xFFFFFFFFu;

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
