/*
 * Puts the recorder behind a test window and a simulated capture device, and resets the globals
 * g_app, g_capture and g_outputFile before every test, since they outlive the test object. Feed
 * hands over audio and serves the message queue, so notifications pass through the window
 * procedure to the recording code; StopAndServe does the same for what Stop posts. The checks read
 * those globals and the simulation's records.
 */
#include "tests/recording/recording_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace recording_test {

namespace {

constexpr char kClassName[] = "RecordingTestWindow";

// The router gets each message first, and one it handles goes no further. WM_DESTROY finishes the
// recording within the call, because a message posted for later would not reach a destroyed
// window.
LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (RouteRecordingMessage(message, lParam)) return 0;
  if (message == WM_DESTROY) {
    FinishRecordingNow();
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

void RecordingTest::SetUp() {
  pt::Reset();
  g_app = AppContext{};
  g_capture = CaptureState{};
  g_outputFile = OutputFile{};

  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  g_app.mainWindow = CreateWindowExA(0, kClassName, "Tindrel V1.0", WS_OVERLAPPED | WS_SYSMENU, 0, 0, 325,
                                     140, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(g_app.mainWindow, nullptr);
  g_app.statusValue = CreateWindowExA(0, "static", nullptr, WS_CHILD | WS_VISIBLE, 147, 55, 50, 14,
                                      g_app.mainWindow, nullptr, instance, nullptr);
  ASSERT_NE(g_app.statusValue, nullptr);
  SetWindowTextA(g_app.statusValue, "Idle");
  InitCaptureState();
  PrepareHeaderTemplate();

  // mkdtemp replaces the six X's in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tindrel-rec-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  path_ = (dir_ / "take.wav").string();
}

void RecordingTest::TearDown() {
  pt::Reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The strict comparison leaves room for a terminating zero, which the cleared buffer supplies.
void RecordingTest::Choose(const std::string& path) {
  ASSERT_LT(path.size(), sizeof(g_app.outputPath));
  std::memset(g_app.outputPath, 0, sizeof(g_app.outputPath));
  std::memcpy(g_app.outputPath, path.data(), path.size());
}

// Serving the queue after each part lets a full buffer's notification be handled before more audio
// arrives. 22050 bytes take exactly five parts of 4410; 22150 take a sixth part of 100.
std::vector<uint8_t> RecordingTest::Feed(const std::vector<uint8_t>& bytes) {
  constexpr size_t kPart = 4410;  // 200 ms
  for (size_t at = 0; at < bytes.size(); at += kPart) {
    const size_t end = std::min(bytes.size(), at + kPart);
    pt::Capture(std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                     bytes.begin() + static_cast<ptrdiff_t>(end)));
    pt::DispatchPending();
  }
  return bytes;
}

void RecordingTest::StopAndServe() {
  StopRecording();
  pt::DispatchPending();
}

std::string RecordingTest::Status() const {
  char text[64] = {};
  GetWindowTextA(g_app.statusValue, text, sizeof(text));
  return text;
}

void RecordingTest::ExpectBoxes(const std::vector<std::string>& texts) const {
  const auto& boxes = pt::MessageBoxes();
  ASSERT_EQ(boxes.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(boxes[i].text, texts[i]);
    EXPECT_EQ(boxes[i].caption, "Tindrel V1.0");
    EXPECT_EQ(boxes[i].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(boxes[i].owner, g_app.mainWindow);
  }
}

void RecordingTest::ExpectDeviceReleased() const {
  const pt::CaptureInfo device = pt::SimulatedCapture();
  EXPECT_FALSE(device.open);
  EXPECT_EQ(device.closes, device.opens);
  EXPECT_EQ(g_outputFile.handle, nullptr);
  EXPECT_EQ(g_capture.recording, 0);
  EXPECT_EQ(g_capture.paused, 0);
}

// Using the message as both ends of the range filters for it alone, and PM_NOREMOVE leaves it
// queued for the next dispatch.
bool RecordingTest::Waiting(UINT message) const {
  MSG waiting;
  return PeekMessageA(&waiting, g_app.mainWindow, message, message, PM_NOREMOVE) != FALSE;
}

}  // namespace recording_test
