// A recording through the waveIn functions against the private server with
// the 440 Hz tone, run the way the program runs one: a window receives the
// buffers and queues them again, and the loop serves both the GLib context
// (where the driver lives) and our message queue.
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/pcm_format.h"
#include "tests/support/sound_server_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tindrel_test::Clock;
using tindrel_test::MeasureTone;
using tindrel_test::ToneReport;

// Opens a waveIn device that reports to a window, lends it two buffers and checks the bytes,
// positions and result codes that come back. The step functions serve GLib and then dispatch
// messages on the test's thread; the window procedure fills the recorder that the test bodies
// poll. Waiting must therefore go through those functions, as a plain sleep would leave messages
// undelivered. A test opens, queues and starts in that order, and sets the stopping flag before
// its last reset so that returned buffers stay returned. Sound is 8-bit mono, so one byte is one
// sample and kRate bytes last a second.
constexpr DWORD kRate = 22050;

// What the window procedure does with returned buffers, as the program does:
// keep the recorded bytes and queue the buffer again unless stopping.
struct Recorder {
  HWAVEIN device = nullptr;
  // Queued headers and the blocks they point to are in use by the device, so neither may move or
  // be resized until they are returned.
  WAVEHDR headers[2]{};
  std::vector<char> blocks[2];
  std::vector<uint8_t> recorded;
  // Must be set before the final waveInReset, or the window procedure queues the returned buffers
  // again and the device cannot be closed.
  bool stopping = false;
  int returned = 0;
  // Bytes held by each buffer in order of return, zero for one that came back empty.
  std::vector<DWORD> returnedCounts;
  std::vector<MMRESULT> requeueResults;
};
// Lets the window procedure reach the current fixture. It is used unchecked for MM_WIM_DATA, so it
// must be set whenever a buffer can come back.
Recorder* recorder = nullptr;
// Run after each returned buffer is handled, when set.
void (*afterReturnedBuffer)() = nullptr;

LRESULT CALLBACK RecorderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != MM_WIM_DATA) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  auto* header = reinterpret_cast<WAVEHDR*>(lParam);
  ++recorder->returned;
  recorder->returnedCounts.push_back(header->dwBytesRecorded);
  // The bytes are copied before the buffer is queued again, since the device may then overwrite
  // them.
  recorder->recorded.insert(recorder->recorded.end(), header->lpData,
                            header->lpData + header->dwBytesRecorded);
  if (!recorder->stopping) {
    waveInPrepareHeader(recorder->device, header, sizeof(WAVEHDR));
    // The result is kept rather than checked here, because the right answer depends on the test:
    // success normally, MMSYSERR_NODRIVER after the server is gone.
    recorder->requeueResults.push_back(waveInAddBuffer(recorder->device, header, sizeof(WAVEHDR)));
  }
  // Runs last, when the buffer is already queued again, but still inside the dispatch of the
  // message. Device calls made from here are thus nested in the window procedure.
  if (afterReturnedBuffer) afterReturnedBuffer();
  return 0;
}

// Serves the GLib context once and then everything in our queue.
void Step() {
  // GLib goes first, so messages posted while it runs are dispatched in the same step.
  tindrel_test::IterateGlib();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&msg);
  }
}

bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return tindrel_test::RunUntil(done, limit, Step);
}

void StepFor(std::chrono::milliseconds span) {
  tindrel_test::RunUntil([] { return false; }, span, Step);
}

DWORD Position(HWAVEIN device) {
  MMTIME time{};
  time.wType = TIME_BYTES;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a failure the test goes on with whatever the structure holds.
  EXPECT_EQ(waveInGetPosition(device, &time, sizeof(MMTIME)), MMSYSERR_NOERROR);
  return time.u.cb;
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// Writes the lowest byte first: 22050 is 0x5622, so four bytes come out as 22 56 00 00.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// A 44-byte header and the samples.
void WriteWav(const std::string& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> file;
  auto tag = [&](const char* text) { file.insert(file.end(), text, text + 4); };
  auto size = static_cast<uint32_t>(data.size());
  tag("RIFF");
  // The size counts everything after this field: 4 for "WAVE", 24 for the format chunk with its
  // header and 8 for the data header, 36 in all, plus the samples. 1000 samples give 1036.
  PutLe(file, 36 + size, 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(file, 16, 4);
  const auto* record = reinterpret_cast<const uint8_t*>(&format);
  // The first 16 bytes of WAVEFORMATEX have the layout of a PCM format chunk on a little-endian
  // machine; the trailing cbSize is left out.
  file.insert(file.end(), record, record + 16);
  tag("data");
  PutLe(file, size, 4);
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class PulseWaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::Reset();
    recorder = &recorder_;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecorderProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TindrelPulseRecorder";
    // Registering a name twice fails, and the fixture never unregisters it, so tests that share a
    // process rely on Reset to forget the class.
    ASSERT_NE(RegisterClassExA(&wc), 0);
    window_ = CreateWindowExA(0, "TindrelPulseRecorder", "recorder", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                              nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // Reset comes first, while the recorder pointer is still valid for anything that it sets off.
    platform::testing::Reset();
    recorder = nullptr;
    afterReturnedBuffer = nullptr;
  }

  MMRESULT Open(const WAVEFORMATEX& format) {
    // The handle goes straight into the recorder, where the window procedure needs it to queue
    // buffers again.
    return waveInOpen(&recorder_.device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window_), 0,
                      CALLBACK_WINDOW);
  }

  // Two one-second buffers, queued as the program queues them.
  void QueueBuffers() {
    for (int i = 0; i < 2; ++i) {
      recorder_.blocks[i].assign(kRate, 0);
      WAVEHDR& header = recorder_.headers[i];
      header = WAVEHDR{};
      // Taken after assign, which may have moved the block's memory.
      header.lpData = recorder_.blocks[i].data();
      header.dwBufferLength = kRate;
      ASSERT_EQ(waveInPrepareHeader(recorder_.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(recorder_.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }

  Recorder recorder_;
  HWND window_ = nullptr;
};

using PulseWaveIn = PulseWaveInTest;
using PulseWaveInServerLoss = PulseWaveInTest;

// Captures about 1.2 s, pauses, then captures about 1 s more. With one-second buffers the first
// fills with 22050 bytes and the stop returns the second with roughly 4410.
TEST_F(PulseWaveIn, RecordsTheToneWithoutGapsThroughAPause) {
  const char* wavPath = std::getenv("TINDREL_TEST_WAV");
  ASSERT_NE(wavPath, nullptr) << "run by the test script, which reads the file again";
  WAVEFORMATEX format = tindrel_test::PcmFormat(8, 1, kRate);
  ASSERT_EQ(Open(format), MMSYSERR_NOERROR);
  QueueBuffers();

  Clock::time_point started = Clock::now();
  ASSERT_EQ(waveInStart(recorder_.device), MMSYSERR_NOERROR);
  std::optional<Clock::time_point> firstByte;
  ASSERT_TRUE(StepUntil(
      [&] {
        // Sampled once per step, so the reported delay is only as fine as the step's wait.
        if (!firstByte && Position(recorder_.device) > 0) {
          firstByte = Clock::now();
        }
        return Clock::now() - started >= 1200ms;
      },
      5s));
  ASSERT_EQ(waveInStop(recorder_.device), MMSYSERR_NOERROR);
  Clock::duration firstSpan = Clock::now() - started;

  // Paused: the partly filled buffer comes back, and then nothing more.
  StepFor(300ms);
  size_t pausedAt = recorder_.recorded.size();
  EXPECT_EQ(recorder_.returned, 2) << "one full buffer, then the part that the pause returned";
  // Equality shows that the stop handed over every byte the device had counted, with none left in
  // a buffer.
  EXPECT_EQ(pausedAt, Position(recorder_.device));
  StepFor(200ms);
  EXPECT_EQ(recorder_.recorded.size(), pausedAt);

  Clock::time_point resumed = Clock::now();
  ASSERT_EQ(waveInStart(recorder_.device), MMSYSERR_NOERROR);
  StepFor(1000ms);
  recorder_.stopping = true;
  ASSERT_EQ(waveInReset(recorder_.device), MMSYSERR_NOERROR);
  Clock::duration secondSpan = Clock::now() - resumed;
  // The messages for the buffers that the reset returned still have to be dispatched before the
  // recording is complete.
  StepFor(50ms);
  EXPECT_EQ(waveInClose(recorder_.device), MMSYSERR_NOERROR) << "a buffer stayed queued";

  const std::vector<uint8_t>& data = recorder_.recorded;
  // The pause is left out: only the two stretches between start and stop or reset count.
  double wall = Seconds(firstSpan + secondSpan);
  std::printf("waveIn: %zu bytes in %.3f s of capture: %.0f bytes per second of wall time\n", data.size(),
              wall, static_cast<double>(data.size()) / wall);
  ASSERT_TRUE(firstByte);
  std::printf("waveIn: first byte %.1f ms after waveInStart\n",
              std::chrono::duration<double, std::milli>(*firstByte - started).count());
  for (MMRESULT result : recorder_.requeueResults) {
    EXPECT_EQ(result, MMSYSERR_NOERROR);
  }
  // For 2.2 s of capture this expects 48510 bytes, give or take about 1455.
  EXPECT_NEAR(static_cast<double>(data.size()), kRate * wall, kRate * wall * 0.03);

  // Both stretches carry the tone, whole: no silent run and no jump. The
  // tone went on during the pause, so only the join itself may jump.
  ASSERT_GT(pausedAt, 0u);
  ASSERT_LT(pausedAt, data.size());
  for (auto [from, to] : {std::pair{size_t{0}, pausedAt}, std::pair{pausedAt, data.size()}}) {
    // Measured separately because the phase jump at the join would otherwise count as a step.
    ToneReport tone = MeasureTone(data.data() + from, to - from, kRate);
    SCOPED_TRACE("bytes " + std::to_string(from) + " to " + std::to_string(to));
    EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.02);
    EXPECT_GT(tone.peak, 40);
    // A 440 Hz sine with a peak above 40 moves at least 5 per sample near the midpoint, so it
    // spends about two samples within 4 of it. Five in a row mean that silence was inserted.
    EXPECT_LT(tone.longestFlatRun, 5u);
    // Even a full-scale sine of 440 Hz changes by at most 127 × 2π × 440 / 22050, about 15.9,
    // between samples. A larger step means that samples were lost.
    EXPECT_LE(tone.largestStep, 16) << "at byte " << from + tone.largestStepAt;
  }
  WriteWav(wavPath, format, data);
}

TEST_F(PulseWaveIn, OpenWithNoServerFindsNoDriver) {
  std::string folder = ::testing::TempDir() + "/tindrel-no-pulse-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const char* previous = std::getenv("PULSE_SERVER");
  // A copy, since the setenv below may invalidate the pointer. The pointer itself is later tested
  // only for null.
  std::string kept = previous ? previous : "";
  std::string nowhere = "unix:" + folder + "/no-such-socket";
  ASSERT_EQ(setenv("PULSE_SERVER", nowhere.c_str(), 1), 0);

  Clock::time_point asked = Clock::now();
  MMRESULT result = Open(tindrel_test::PcmFormat(8, 1, kRate));
  std::printf("waveIn: no server found after %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  // Restored before the result is checked, so that later tests in the process find the real server
  // again.
  if (previous) {
    setenv("PULSE_SERVER", kept.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  rmdir(folder.c_str());
  EXPECT_EQ(result, MMSYSERR_NODRIVER);
}

TEST_F(PulseWaveIn, AFormatItCannotRecordIsRefused) {
  WAVEFORMATEX format = tindrel_test::PcmFormat(8, 1, kRate);
  format.wBitsPerSample = 24;
  // Block size and byte rate are adjusted to match 24 bits, leaving the format consistent and the
  // depth as the only ground for refusal.
  format.nBlockAlign = 3;
  format.nAvgBytesPerSec = 3 * kRate;
  EXPECT_EQ(Open(format), WAVERR_BADFORMAT);
}

// The device calls the program may make back to back while recording, from
// a completion routine or from the window procedure that a returned buffer
// reaches, as the program makes them for clicks queued during a hold-up.
// libpulse aborts when its loop is entered from inside its own dispatch;
// none may, and the device ends as the last call asked.
enum class DeviceCall { kStart, kStop, kReset, kClose };
// Both places run while the test's loop is inside a step, which is where re-entering the libpulse
// loop would abort.
enum class CalledFrom { kCompletionRoutine, kBufferNotification };
enum class DeviceEnds { kRecording, kStopped, kClosed };

struct DeviceOrder {
  std::string name;
  CalledFrom from;
  std::vector<DeviceCall> calls;
  DeviceEnds ends;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const DeviceOrder& order) { return out << order.name; }

// Serves as both the work order and the completion signal: null once the calls have been taken. It
// is global because the callbacks are plain function pointers and cannot capture.
const std::vector<DeviceCall>* pendingCalls = nullptr;
std::vector<MMRESULT> callResults;

void MakeDeviceCalls() {
  // Cleared before the first call, so that a further buffer returned meanwhile does not run the
  // list again. The waiting test sees the null only after this function returns, as both share a
  // thread.
  const std::vector<DeviceCall>* calls = std::exchange(pendingCalls, nullptr);
  if (!calls) return;
  for (DeviceCall call : *calls) {
    switch (call) {
      case DeviceCall::kStart:
        callResults.push_back(waveInStart(recorder->device));
        break;
      case DeviceCall::kStop:
        callResults.push_back(waveInStop(recorder->device));
        break;
      case DeviceCall::kReset:
        callResults.push_back(waveInReset(recorder->device));
        break;
      case DeviceCall::kClose:
        // A close needs all buffers back first, hence the reset, and the flag keeps the window
        // procedure from queueing them again. This one entry adds two results.
        recorder->stopping = true;
        callResults.push_back(waveInReset(recorder->device));
        callResults.push_back(waveInClose(recorder->device));
        break;
    }
  }
}

class PulseWaveInOrders : public PulseWaveInTest, public ::testing::WithParamInterface<DeviceOrder> {};

TEST_P(PulseWaveInOrders, NothingAbortsAndTheDeviceEndsAsAsked) {
  const DeviceOrder& order = GetParam();
  ASSERT_EQ(Open(tindrel_test::PcmFormat(8, 1, kRate)), MMSYSERR_NOERROR);
  // Quarter-second buffers, so that one comes back soon.
  for (int i = 0; i < 2; ++i) {
    recorder_.blocks[i].assign(kRate / 4, 0);
    WAVEHDR& header = recorder_.headers[i];
    header = WAVEHDR{};
    header.lpData = recorder_.blocks[i].data();
    header.dwBufferLength = kRate / 4;
    ASSERT_EQ(waveInPrepareHeader(recorder_.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(recorder_.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(recorder_.device), MMSYSERR_NOERROR);
  // Waits for 2205 bytes, a tenth of a second, so that the calls hit a device that is recording
  // into a partly filled buffer.
  ASSERT_TRUE(StepUntil([&] { return Position(recorder_.device) >= kRate / 10; }, 3s));

  callResults.clear();
  pendingCalls = &order.calls;
  HANDLE file = INVALID_HANDLE_VALUE;
  // The write refers to this structure until it completes, so it must outlive the wait below.
  OVERLAPPED overlapped{};
  const std::string path = ::testing::TempDir() + "/pulse-wave-in-orders.bin";
  if (order.from == CalledFrom::kCompletionRoutine) {
    file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(
        WriteFileEx(file, "x", 1, &overlapped, [](DWORD, DWORD, LPOVERLAPPED) { MakeDeviceCalls(); }));
  } else {
    // The next returned buffer triggers the calls, at most about a quarter second of sound away.
    afterReturnedBuffer = &MakeDeviceCalls;
  }
  ASSERT_TRUE(StepUntil([&] { return pendingCalls == nullptr; }, 3s)) << "the calls were never made";
  afterReturnedBuffer = nullptr;
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    DeleteFileA(path.c_str());
  }
  for (MMRESULT result : callResults) EXPECT_EQ(result, MMSYSERR_NOERROR);
  // Gives late effects of the calls time to show before the position is read.
  StepFor(100ms);

  switch (order.ends) {
    case DeviceEnds::kRecording: {
      const DWORD at = Position(recorder_.device);
      // The two buffers hold 5512 bytes each, 11024 together, and this asks for 11025 more. It can
      // only pass if a returned buffer was queued again and filled.
      EXPECT_TRUE(StepUntil([&] { return Position(recorder_.device) >= at + kRate / 2; }, 3s))
          << "the recording did not go on";
      recorder_.stopping = true;
      EXPECT_EQ(waveInReset(recorder_.device), MMSYSERR_NOERROR);
      break;
    }
    case DeviceEnds::kStopped: {
      const DWORD at = Position(recorder_.device);
      StepFor(300ms);
      // Exact equality: a single byte recorded during the 300 ms would show that a stop was
      // overridden by an earlier start.
      EXPECT_EQ(Position(recorder_.device), at) << "the device recorded after the last stop";
      recorder_.stopping = true;
      EXPECT_EQ(waveInReset(recorder_.device), MMSYSERR_NOERROR);
      break;
    }
    case DeviceEnds::kClosed:
      StepFor(300ms);
      // A closed handle must be recognised as such, which also shows that the close took effect.
      EXPECT_EQ(waveInStart(recorder_.device), MMSYSERR_INVALHANDLE);
      break;
  }
  for (MMRESULT result : recorder_.requeueResults) EXPECT_EQ(result, MMSYSERR_NOERROR);
  if (order.ends != DeviceEnds::kClosed) {
    StepFor(50ms);
    EXPECT_EQ(waveInClose(recorder_.device), MMSYSERR_NOERROR);
  }
}

std::vector<DeviceOrder> DeviceOrders() {
  struct Order {
    const char* name;
    std::vector<DeviceCall> calls;
    DeviceEnds ends;
  };
  // Each row ends in the state its last call asks for. ResetThenStart can go on recording because
  // the window procedure queues the buffers that the reset returned.
  const Order orders[] = {
      {"StartThenStop", {DeviceCall::kStart, DeviceCall::kStop}, DeviceEnds::kStopped},
      {"StopThenStart", {DeviceCall::kStop, DeviceCall::kStart}, DeviceEnds::kRecording},
      {"ResetThenStart", {DeviceCall::kReset, DeviceCall::kStart}, DeviceEnds::kRecording},
      {"StopStartStop", {DeviceCall::kStop, DeviceCall::kStart, DeviceCall::kStop}, DeviceEnds::kStopped},
      {"StopStartClose", {DeviceCall::kStop, DeviceCall::kStart, DeviceCall::kClose}, DeviceEnds::kClosed},
      {"Close", {DeviceCall::kClose}, DeviceEnds::kClosed},
  };
  const std::pair<CalledFrom, const char*> places[] = {
      {CalledFrom::kCompletionRoutine, "InCompletionRoutine"},
      {CalledFrom::kBufferNotification, "InBufferNotification"}};
  std::vector<DeviceOrder> cases;
  // Crosses six orders with two places into twelve cases. The joined names, such as
  // StopThenStartInCompletionRoutine, must stay unique and free of punctuation, because GoogleTest
  // uses them as test names.
  for (const auto& [from, where] : places) {
    for (const Order& order : orders)
      cases.push_back({std::string(order.name) + where, from, order.calls, order.ends});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOrder, PulseWaveInOrders, ::testing::ValuesIn(DeviceOrders()),
                         [](const ::testing::TestParamInfo<DeviceOrder>& info) { return info.param.name; });

// Killing the server ends the run, so this test has a server of its own.
// On PipeWire the script names both its pulse server and its core, and
// both go.
TEST_F(PulseWaveInServerLoss, QueuedBuffersComeBackAndTheDeviceTakesNoMore) {
  const char* pids = std::getenv("TINDREL_PULSE_SERVER_PID");
  ASSERT_NE(pids, nullptr) << "run by the test script, which starts the server";
  ASSERT_EQ(Open(tindrel_test::PcmFormat(8, 1, kRate)), MMSYSERR_NOERROR);
  QueueBuffers();
  ASSERT_EQ(waveInStart(recorder_.device), MMSYSERR_NOERROR);
  // Ensures that the first buffer holds at least 5512 bytes when the server dies, yet is far from
  // its full 22050.
  ASSERT_TRUE(StepUntil([&] { return Position(recorder_.device) >= kRate / 4; }, 3s));

  std::istringstream list(pids);
  // The variable holds process ids separated by blanks. SIGKILL leaves a server no chance to close
  // its connections in an orderly way.
  for (long pid = 0; list >> pid;) ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(StepUntil([&] { return recorder_.returned >= 2; }, 5s));
  // Steps on after the second return, so that a buffer returned twice would raise the count above
  // two.
  StepFor(100ms);

  // The buffer being filled comes back with what it holds, the empty one
  // with nothing, and neither can be queued again.
  ASSERT_EQ(recorder_.returned, 2);
  EXPECT_GE(recorder_.returnedCounts[0], kRate / 4);
  EXPECT_EQ(recorder_.returnedCounts[1], 0u);
  EXPECT_EQ(recorder_.recorded.size(), Position(recorder_.device));
  ASSERT_EQ(recorder_.requeueResults.size(), 2u);
  // The stopping flag is still false, so the window procedure did try to queue both buffers, and
  // each attempt must be refused.
  EXPECT_EQ(recorder_.requeueResults[0], MMSYSERR_NODRIVER);
  EXPECT_EQ(recorder_.requeueResults[1], MMSYSERR_NODRIVER);
  EXPECT_NE(waveInStart(recorder_.device), MMSYSERR_NOERROR);
  // Reset and close must still succeed on the dead device, so that a program can release it in the
  // usual order.
  EXPECT_EQ(waveInReset(recorder_.device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(recorder_.device), MMSYSERR_NOERROR);
}

}  // namespace
