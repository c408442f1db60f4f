// The PulseAudio driver on its own, against the private server with the
// 440 Hz tone, through a sink that keeps what it is given.
#include "platform/core/capture_driver.h"
#include "platform/win32.h"
#include "tests/support/pcm_format.h"
#include "tests/support/sound_server_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tindrel_test::IterateGlibFor;
using tindrel_test::IterateGlibUntil;
using tindrel_test::KeepingSink;
using tindrel_test::MeasureTone;

TEST(PulseDriver, CapturesTheToneOnlyBetweenStartAndStop) {
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  // The stream is open corked.
  tindrel_test::ExpectTheToneOnlyBetweenStartAndStop(*driver, sink, tindrel_test::Steps::kUnchecked);
}

TEST(PulseDriver, SoundArrivesWhenNothingElseWakesTheLoop) {
  // The server's socket does not wake the default context by itself.
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  tindrel_test::ExpectSoundArrivesWhenNothingElseWakesTheLoop(*driver);
}

TEST(PulseDriver, StopHandsOverWhatWasCapturedBeforeIt) {
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return !sink.bytes.empty(); }, 3s));

  // The loop is busy elsewhere for a while, as it is when the program
  // handles a long message; what the server sent meanwhile waits unread.
  std::this_thread::sleep_for(300ms);
  size_t beforeStop = sink.bytes.size();
  driver->Stop();
  size_t handedOver = sink.bytes.size() - beforeStop;
  EXPECT_GE(handedOver, 22050u * 250 / 1000);
  EXPECT_LE(handedOver, 22050u * 400 / 1000);
  driver->Close();
}

TEST(PulseDriver, EachResumeStartsWithFreshData) {
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  tindrel_test::ExpectEachResumeStartsWithFreshData(*driver);
}

// The calls the core may make in any order and from anywhere: between
// loop turns as a window procedure makes them, from inside the driver's own
// data callback (the sink's Deliver, while libpulse dispatches), and from a
// completion routine that an alertable wait runs there. libpulse aborts
// when its loop is entered from inside its dispatch; none of them may, and
// the driver ends in the state the last call asked for.
enum class Call { kStart, kStop, kClose, kDestroy };
enum class From { kBetweenTurns, kDataCallback, kCompletionRoutine };
enum class Ends { kRunning, kStopped, kClosed };

struct OrderCase {
  std::string name;
  From from;
  std::vector<Call> calls;
  Ends ends;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

class PulseDriverOrders : public ::testing::TestWithParam<OrderCase> {
 protected:
  void Make(std::vector<Call>& calls) {
    calls_ = &calls;
    driver_ = platform::MakeCaptureDriver();
    ASSERT_EQ(driver_->Open(tindrel_test::PcmFormat(8, 1), sink_), MMSYSERR_NOERROR);
  }

  void RunCalls() {
    for (Call call : *calls_) {
      switch (call) {
        case Call::kStart:
          driver_->Start();
          break;
        case Call::kStop:
          driver_->Stop();
          break;
        case Call::kClose:
          driver_->Close();
          break;
        case Call::kDestroy:
          driver_.reset();
          break;
      }
      if (!driver_) return;
    }
  }

  // A sink that makes the calls once, from inside a delivery, itself or
  // through a completion routine run by an alertable wait.
  class CallingSink : public KeepingSink {
   public:
    explicit CallingSink(PulseDriverOrders& test) : test_(test) {}
    void Deliver(const uint8_t* data, size_t count) override {
      ++deliveriesSinceClose;
      KeepingSink::Deliver(data, count);
      if (!armed) return;
      armed = false;
      if (from == From::kDataCallback) {
        test_.RunCalls();
      } else {
        test_.RunCallsFromACompletionRoutine();
      }
      ran = true;
    }
    bool armed = false;
    bool ran = false;
    From from = From::kDataCallback;
    size_t deliveriesSinceClose = 0;

   private:
    PulseDriverOrders& test_;
  };

  void RunCallsFromACompletionRoutine() {
    const std::string path = ::testing::TempDir() + "/pulse-orders-completion.bin";
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    overlapped.hEvent = this;
    ASSERT_TRUE(WriteFileEx(file, "x", 1, &overlapped, [](DWORD, DWORD, LPOVERLAPPED done) {
      static_cast<PulseDriverOrders*>(done->hEvent)->RunCalls();
    }));
    EXPECT_EQ(SleepEx(5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
    CloseHandle(file);
    DeleteFileA(path.c_str());
  }

  CallingSink sink_{*this};
  std::unique_ptr<platform::CaptureDriver> driver_;
  std::vector<Call>* calls_ = nullptr;
};

TEST_P(PulseDriverOrders, NothingAbortsAndTheDriverEndsAsAsked) {
  OrderCase param = GetParam();
  Make(param.calls);
  driver_->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink_.bytes.size() >= 2205; }, 3s));
  if (param.from == From::kBetweenTurns) {
    RunCalls();
  } else {
    sink_.from = param.from;
    sink_.armed = true;
    ASSERT_TRUE(IterateGlibUntil([&] { return sink_.ran; }, 3s));
  }
  // Whatever the calls left to do after the dispatch is done now.
  IterateGlibFor(100ms);
  const size_t settled = sink_.bytes.size();
  sink_.deliveriesSinceClose = 0;
  switch (param.ends) {
    case Ends::kRunning: {
      ASSERT_TRUE(IterateGlibUntil([&] { return sink_.bytes.size() >= settled + 22050 / 2; }, 3s))
          << "the capture did not go on";
      tindrel_test::ToneReport tone =
          MeasureTone(sink_.bytes.data() + settled, sink_.bytes.size() - settled, 22050);
      EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.02);
      EXPECT_LT(tone.longestFlatRun, 5u);
      driver_->Stop();
      break;
    }
    case Ends::kStopped:
      IterateGlibFor(300ms);
      EXPECT_EQ(sink_.bytes.size(), settled) << "bytes came after the last Stop";
      // And it starts again.
      driver_->Start();
      EXPECT_TRUE(IterateGlibUntil([&] { return sink_.bytes.size() >= settled + 2205; }, 3s));
      driver_->Stop();
      break;
    case Ends::kClosed:
      IterateGlibFor(300ms);
      EXPECT_EQ(sink_.deliveriesSinceClose, 0u) << "the sink was called after Close";
      break;
  }
  if (driver_) driver_->Close();
  driver_.reset();
  EXPECT_EQ(sink_.losses, 0);
}

std::vector<OrderCase> Orders() {
  struct Order {
    const char* name;
    std::vector<Call> calls;
    Ends ends;
  };
  const Order orders[] = {
      {"StartThenStop", {Call::kStart, Call::kStop}, Ends::kStopped},
      {"StopThenStart", {Call::kStop, Call::kStart}, Ends::kRunning},
      {"StopStartStop", {Call::kStop, Call::kStart, Call::kStop}, Ends::kStopped},
      {"StopStartStopStart", {Call::kStop, Call::kStart, Call::kStop, Call::kStart}, Ends::kRunning},
      {"Close", {Call::kClose}, Ends::kClosed},
      {"StopThenClose", {Call::kStop, Call::kClose}, Ends::kClosed},
      {"StopStartThenDestroy", {Call::kStop, Call::kStart, Call::kDestroy}, Ends::kClosed},
  };
  const std::pair<From, const char*> places[] = {{From::kBetweenTurns, "BetweenTurns"},
                                                 {From::kDataCallback, "InDataCallback"},
                                                 {From::kCompletionRoutine, "InCompletionRoutine"}};
  std::vector<OrderCase> cases;
  for (const auto& [from, where] : places) {
    for (const Order& order : orders)
      cases.push_back({std::string(order.name) + where, from, order.calls, order.ends});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOrder, PulseDriverOrders, ::testing::ValuesIn(Orders()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A sink that runs a loop of its own while it is handed bytes, as a modal
// loop under a window procedure would: the default context then finds the
// pacer due while Stop is waiting for the server, and its turn must not
// enter the sound server's loop again.
TEST(PulseDriver, ALoopRunInsideADeliveryLeavesTheSoundServersLoopAlone) {
  struct LoopingSink : KeepingSink {
    void Deliver(const uint8_t* data, size_t count) override {
      KeepingSink::Deliver(data, count);
      if (looping) g_main_context_iteration(nullptr, FALSE);
    }
    bool looping = false;
  };
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  LoopingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() >= 2205; }, 3s));
  // Data waits unread, so the Stop below hands it over from its own wait.
  std::this_thread::sleep_for(100ms);
  sink.looping = true;
  const size_t beforeStop = sink.bytes.size();
  driver->Stop();
  EXPECT_GE(sink.bytes.size() - beforeStop, 22050u * 80 / 1000);
  driver->Start();
  EXPECT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() >= beforeStop + 22050 / 2; }, 3s));
  driver->Stop();
  driver->Close();
  EXPECT_EQ(sink.losses, 0);
}

struct FormatCase {
  WORD bits;
  WORD channels;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.bits << " bits, " << c.channels << (c.channels == 1 ? " channel" : " channels");
}

class PulseDriverFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PulseDriverFormats, DeliversWholeFramesOfTheTone) {
  FormatCase param = GetParam();
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  tindrel_test::ExpectWholeFramesOfTheTone(*driver, tindrel_test::PcmFormat(param.bits, param.channels));
}

INSTANTIATE_TEST_SUITE_P(EachFormat, PulseDriverFormats,
                         ::testing::Values(FormatCase{8, 1}, FormatCase{8, 2}, FormatCase{16, 1},
                                           FormatCase{16, 2}),
                         [](const auto& info) {
                           return "Bits" + std::to_string(info.param.bits) + "Channels" +
                                  std::to_string(info.param.channels);
                         });

TEST(PulseDriverNoSource, OpenOnAServerWithNothingToRecordFromFindsNoDevice) {
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  KeepingSink sink;
  EXPECT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_BADDEVICEID);
  driver->Close();
  EXPECT_EQ(sink.losses, 0);
}

// A server that stops answering (here: stopped, not killed) leaves the cork
// unconfirmed; the stop gives up after its bound, keeps what arrived and
// reports the source lost once.
TEST(PulseDriverServerLoss, UnconfirmedStopKeepsWhatArrivedAndReportsLost) {
  const char* pid = std::getenv("TINDREL_PULSE_SERVER_PID");
  ASSERT_NE(pid, nullptr) << "run by the test script, which starts the server";
  const pid_t server = static_cast<pid_t>(std::stol(pid));

  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() >= 2205; }, 3s));
  const size_t beforeStop = sink.bytes.size();

  ASSERT_EQ(kill(server, SIGSTOP), 0);
  driver->Stop();
  EXPECT_EQ(kill(server, SIGCONT), 0);
  EXPECT_EQ(sink.losses, 1);
  EXPECT_GE(sink.bytes.size(), beforeStop);
  const size_t atLoss = sink.bytes.size();
  driver->Start();
  IterateGlibFor(200ms);
  driver->Stop();
  driver->Close();
  EXPECT_EQ(sink.losses, 1);
  EXPECT_EQ(sink.bytes.size(), atLoss);
}

// Killing the server ends the run, so this test has a server of its own.
TEST(PulseDriverServerLoss, ReportsLostOnceAndDeliversNoMore) {
  std::unique_ptr<platform::CaptureDriver> driver = platform::MakeCaptureDriver();
  tindrel_test::ExpectLostOnceAndNoMoreWhenTheServerIsKilled(*driver, "TINDREL_PULSE_SERVER_PID");
}

}  // namespace
