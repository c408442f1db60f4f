// The native PipeWire driver on its own, against the private PipeWire
// session with the 440 Hz tone, through a sink that keeps what it is given.
#include "platform/audio/pipewire/pipewire_capture_driver.h"
#include "tests/support/pcm_format.h"
#include "tests/support/sound_server_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::pipewire::MakePipeWireCaptureDriver;
using tindrel_test::IterateGlibUntil;
using tindrel_test::KeepingSink;
using tindrel_test::MeasureTone;

// The latency the server holds for this program's capture stream, as
// pw-dump shows it (one object per element of its top-level array); empty
// when it shows no such stream.
std::string RecordingLatency() {
  std::string text;
  if (FILE* dump = popen("pw-dump 2>/dev/null", "r")) {
    char buffer[4096];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, dump)) > 0;) text.append(buffer, count);
    pclose(dump);
  }
  const std::string key = "\"node.latency\": \"";
  for (size_t at = text.find("\n  {"); at != std::string::npos; at = text.find("\n  {", at + 1)) {
    const std::string object = text.substr(at, text.find("\n  }", at) - at);
    const size_t latency = object.find(key);
    if (object.find("\"type\": \"PipeWire:Interface:Node\"") == std::string::npos ||
        object.find("\"application.name\": \"Tindrel\"") == std::string::npos ||
        latency == std::string::npos) {
      continue;
    }
    const size_t from = latency + key.size();
    return object.substr(from, object.find('"', from) - from);
  }
  return "";
}

TEST(PipeWireDriver, CapturesTheToneOnlyBetweenStartAndStop) {
  auto driver = MakePipeWireCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  EXPECT_TRUE(driver->ServerAnswered());
  // Open leaves the stream inactive.
  tindrel_test::ExpectTheToneOnlyBetweenStartAndStop(*driver, sink, tindrel_test::Steps::kSmooth);
}

TEST(PipeWireDriver, SoundArrivesWhenNothingElseWakesTheLoop) {
  // Neither the server's socket nor the data thread wakes the default
  // context once data flows.
  auto driver = MakePipeWireCaptureDriver();
  tindrel_test::ExpectSoundArrivesWhenNothingElseWakesTheLoop(*driver);
}

TEST(PipeWireDriver, StopHandsOverWhatArrivedWhileTheLoopWasBusy) {
  auto driver = MakePipeWireCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return !sink.bytes.empty(); }, 3s));

  // The loop is busy elsewhere for a while, as it is when the program
  // handles a long message; the data thread keeps what comes meanwhile.
  std::this_thread::sleep_for(1000ms);
  size_t beforeStop = sink.bytes.size();
  driver->Stop();
  size_t handedOver = sink.bytes.size() - beforeStop;
  EXPECT_GE(handedOver, 22050u * 950 / 1000);
  EXPECT_LE(handedOver, 22050u * 1100 / 1000);
  tindrel_test::ToneReport tone = MeasureTone(sink.bytes, 22050);
  EXPECT_LE(tone.largestStep, 16) << "at byte " << tone.largestStepAt;
  driver->Close();
}

// A graph that follows its clients runs at the smallest latency asked for:
// 5 ms only until sound flows after a Start, then 20 ms, kept over a pause.
TEST(PipeWireDriver, AsksForASmallLatencyUntilSoundFlowsThenASteadyOne) {
  auto driver = MakePipeWireCaptureDriver();
  KeepingSink sink;
  ASSERT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  EXPECT_EQ(RecordingLatency(), "110/22050");
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return !sink.bytes.empty(); }, 3s));
  EXPECT_TRUE(IterateGlibUntil([&] { return RecordingLatency() == "441/22050"; }, 3s)) << RecordingLatency();
  driver->Stop();
  const size_t atStop = sink.bytes.size();
  driver->Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() > atStop; }, 3s));
  tindrel_test::IterateGlibFor(100ms);
  EXPECT_EQ(RecordingLatency(), "441/22050");
  driver->Close();
}

TEST(PipeWireDriver, EachResumeStartsWithFreshData) {
  auto driver = MakePipeWireCaptureDriver();
  tindrel_test::ExpectEachResumeStartsWithFreshData(*driver);
}

struct FormatCase {
  WORD bits;
  WORD channels;
};

class PipeWireDriverFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PipeWireDriverFormats, DeliversWholeFramesOfTheTone) {
  FormatCase param = GetParam();
  auto driver = MakePipeWireCaptureDriver();
  tindrel_test::ExpectWholeFramesOfTheTone(*driver, tindrel_test::PcmFormat(param.bits, param.channels));
}

INSTANTIATE_TEST_SUITE_P(EachFormat, PipeWireDriverFormats,
                         ::testing::Values(FormatCase{8, 1}, FormatCase{8, 2}, FormatCase{16, 1},
                                           FormatCase{16, 2}));

TEST(PipeWireDriverFormatsRefused, FormatsItCannotRecordAreRefusedBeforeAnyServerIsAsked) {
  for (WAVEFORMATEX format : {tindrel_test::PcmFormat(24, 1), tindrel_test::PcmFormat(8, 3)}) {
    auto driver = MakePipeWireCaptureDriver();
    KeepingSink sink;
    EXPECT_EQ(driver->Open(format, sink), WAVERR_BADFORMAT);
    EXPECT_FALSE(driver->ServerAnswered());
  }
}

// No PipeWire where libpipewire looks: the program's choice then takes the
// PulseAudio driver, which it can tell from ServerAnswered.
TEST(PipeWireDriverNoServer, OpenFindsNoDriverAndSaysNoServerAnswered) {
  const char* kept = std::getenv("PIPEWIRE_RUNTIME_DIR");
  const std::string saved = kept ? kept : "";
  char nowhere[] = "/tmp/tindrel-no-pipewire-XXXXXX";
  ASSERT_NE(mkdtemp(nowhere), nullptr);
  ASSERT_EQ(setenv("PIPEWIRE_RUNTIME_DIR", nowhere, 1), 0);
  auto driver = MakePipeWireCaptureDriver();
  KeepingSink sink;
  EXPECT_EQ(driver->Open(tindrel_test::PcmFormat(8, 1), sink), MMSYSERR_NODRIVER);
  EXPECT_FALSE(driver->ServerAnswered());
  driver->Close();
  kept ? setenv("PIPEWIRE_RUNTIME_DIR", saved.c_str(), 1) : unsetenv("PIPEWIRE_RUNTIME_DIR");
  rmdir(nowhere);
  EXPECT_EQ(sink.losses, 0);
}

// Killing the PipeWire daemon ends the run, so this test has a session of
// its own.
TEST(PipeWireDriverServerLoss, ReportsLostOnceAndDeliversNoMore) {
  auto driver = MakePipeWireCaptureDriver();
  tindrel_test::ExpectLostOnceAndNoMoreWhenTheServerIsKilled(*driver, "TINDREL_PIPEWIRE_PID");
}

}  // namespace
