#include "tests/recording/recording_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace recording_test {

namespace {

constexpr char kClassName[] = "RecordingTestWindow";

LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MM_WIM_DATA:
      OnWaveData(reinterpret_cast<WAVEHDR*>(lParam));
      return 0;
    case WM_FINALIZE:
      FinalizeRecording();
      return 0;
    case WM_DESTROY:
      FinishRecordingNow();
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return {};
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  EXPECT_EQ(done, count) << "short read of " << path << " at " << offset;
  bytes.resize(done);
  return bytes;
}

uint64_t FileLength(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<uint64_t>(info.st_size);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  return ReadRange(path, 0, static_cast<size_t>(FileLength(path)));
}

WavHeader ReadHeader(const std::string& path) {
  const std::vector<uint8_t> b = ReadRange(path, 0, 44);
  WavHeader h;
  if (b.size() != 44) return h;
  const auto tag = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); };
  h.riffId = tag(0);
  h.riffSize = Le32(&b[4]);
  h.waveId = tag(8);
  h.fmtId = tag(12);
  h.fmtSize = Le32(&b[16]);
  h.formatTag = Le16(&b[20]);
  h.channels = Le16(&b[22]);
  h.sampleRate = Le32(&b[24]);
  h.byteRate = Le32(&b[28]);
  h.blockAlign = Le16(&b[32]);
  h.bitsPerSample = Le16(&b[34]);
  h.dataId = tag(36);
  h.dataSize = Le32(&b[40]);
  return h;
}

std::vector<uint8_t> Signal(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 0x9E3779B9u ^ seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

void ExpectWavHolding(const std::string& path, const std::vector<uint8_t>& audio) {
  const uint64_t length = FileLength(path);
  ASSERT_EQ(length, 44 + audio.size());
  const WavHeader h = ReadHeader(path);
  EXPECT_EQ(h.riffId, "RIFF");
  EXPECT_EQ(h.riffSize, length - 8);
  EXPECT_EQ(h.waveId, "WAVE");
  EXPECT_EQ(h.fmtId, "fmt ");
  EXPECT_EQ(h.fmtSize, 16u);
  EXPECT_EQ(h.formatTag, 1);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.sampleRate, 22050u);
  EXPECT_EQ(h.byteRate, 22050u);
  EXPECT_EQ(h.blockAlign, 1);
  EXPECT_EQ(h.bitsPerSample, 8);
  EXPECT_EQ(h.dataId, "data");
  EXPECT_EQ(h.dataSize, audio.size());
  EXPECT_TRUE(ReadRange(path, 44, audio.size()) == audio) << "the data differ from what was captured";
}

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

void RecordingTest::Choose(const std::string& path) {
  ASSERT_LT(path.size(), sizeof(g_app.outputPath));
  std::memset(g_app.outputPath, 0, sizeof(g_app.outputPath));
  std::memcpy(g_app.outputPath, path.data(), path.size());
}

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

bool RecordingTest::Waiting(UINT message) const {
  MSG waiting;
  return PeekMessageA(&waiting, g_app.mainWindow, message, message, PM_NOREMOVE) != FALSE;
}

}  // namespace recording_test
