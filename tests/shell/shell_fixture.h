// Runs the program's own start-up on the headless window system and the
// simulated capture device, and reads back what a recording left on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "recording/capture_state.h"
#include "shell/main_window.h"
#include "wavfile/output_file.h"

namespace shell_test {

namespace t = platform::testing;

// A byte pattern that differs from one position to the next, so a lost or
// repeated stretch shows.
inline uint8_t Pattern(size_t index) { return static_cast<uint8_t>((index * 7 + index / 251) & 0xFF); }

inline std::vector<uint8_t> PatternBytes(size_t from, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = Pattern(from + i);
  return bytes;
}

inline uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t{bytes[at + 3]} << 24);
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t::Reset();
    g_app = AppContext{};
    g_capture = CaptureState{};
    g_outputFile = OutputFile{};
    std::string pattern = (std::filesystem::temp_directory_path() / "tindrel-shell-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The main routine up to the shown window, then whatever that queued.
  void StartProgram() {
    CreateMainWindow(GetModuleHandleA(nullptr));
    ASSERT_NE(g_app.mainWindow, nullptr);
    ASSERT_TRUE(t::DispatchPending());
  }

  std::string PathFor(const std::string& name) const { return (dir_ / name).string(); }

  // Picks `path` in the Save As dialog through the Choose-file button.
  void ChooseFile(const std::string& path) {
    t::AnswerSaveDialog(t::SaveDialogAnswer{path, 1});
    t::ClickButton(g_app.chooseFileButton);
    ASSERT_TRUE(t::DispatchPending());
    ASSERT_STREQ(g_app.outputPath, path.c_str());
  }

  void Click(HWND button) {
    t::ClickButton(button);
    ASSERT_TRUE(t::DispatchPending());
  }

  static std::string TextOf(HWND hwnd) {
    char text[600] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
  }

  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The file is a finished recording of exactly `captured`, in order.
  static void ExpectFinishedRecording(const std::string& path, const std::vector<uint8_t>& captured) {
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 44 + captured.size()) << path;
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(ReadLe32(file, 4), 36 + captured.size());
    EXPECT_EQ(ReadLe32(file, 40), captured.size());
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), file.begin() + 44))
        << "captured bytes are missing or out of order";
  }

  std::filesystem::path dir_;
};

}  // namespace shell_test
