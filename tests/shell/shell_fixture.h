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
#include "tests/support/byte_pattern.h"
#include "tests/support/wav_reading.h"
#include "wavfile/output_file.h"

namespace shell_test {

namespace t = platform::testing;

using tindrel_test::ExpectWavHolding;
using tindrel_test::PatternBytes;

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

  std::filesystem::path dir_;
};

}  // namespace shell_test
