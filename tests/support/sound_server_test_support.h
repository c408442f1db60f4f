// What the tests against a real sound server (PulseAudio or PipeWire, with
// its 440 Hz test tone) share: running the GLib main context for a bounded
// wall-clock time, a sink that keeps what a driver gives it, measuring the
// recorded tone, and the cases that every capture driver must pass alike.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/win32.h"

#include "platform/core/capture_driver.h"
#include "tests/support/pcm_format.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tindrel_test {

using Clock = std::chrono::steady_clock;

// Runs `step` (which should iterate the GLib default context once, waiting
// at most a little) until `done` holds or `limit` has passed; true when done.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     const std::function<void()>& step) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    step();
  }
  return true;
}

// One iteration of the default context that waits at most 5 ms for an event.
inline void IterateGlib() {
  GSource* timer = g_timeout_source_new(5);
  auto remove = [](gpointer) -> gboolean { return G_SOURCE_REMOVE; };
  g_source_set_callback(timer, remove, nullptr, nullptr);
  g_source_attach(timer, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

inline bool IterateGlibUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return RunUntil(done, limit, IterateGlib);
}

inline void IterateGlibFor(std::chrono::milliseconds span) {
  RunUntil([] { return false; }, span, IterateGlib);
}

// Unsigned 8-bit samples around the midpoint 128.
struct ToneReport {
  double frequency = 0;       // from rising crossings of the midpoint
  size_t longestFlatRun = 0;  // samples in a row within 4 of the midpoint
  int largestStep = 0;        // largest change between neighbouring samples
  size_t largestStepAt = 0;   // index of the sample after it
  int peak = 0;               // largest distance from the midpoint
};

inline ToneReport MeasureTone(const uint8_t* samples, size_t count, double rate) {
  ToneReport report;
  size_t rising = 0;
  bool low = false;
  size_t flat = 0;
  size_t first = 0, last = 0;
  for (size_t i = 0; i < count; ++i) {
    int value = samples[i] - 128;
    report.peak = std::max(report.peak, value < 0 ? -value : value);
    flat = (value >= -4 && value <= 4) ? flat + 1 : 0;
    report.longestFlatRun = std::max(report.longestFlatRun, flat);
    if (i > 0) {
      int step = samples[i] - samples[i - 1];
      step = step < 0 ? -step : step;
      if (step > report.largestStep) {
        report.largestStep = step;
        report.largestStepAt = i;
      }
    }
    // Hysteresis keeps quantisation noise near the midpoint from counting.
    if (value < -10) {
      low = true;
    } else if (value > 10 && low) {
      low = false;
      if (rising == 0) {
        first = i;
      }
      last = i;
      ++rising;
    }
  }
  if (rising > 1) {
    report.frequency = static_cast<double>(rising - 1) * rate / static_cast<double>(last - first);
  }
  return report;
}

inline ToneReport MeasureTone(const std::vector<uint8_t>& samples, double rate) {
  return MeasureTone(samples.data(), samples.size(), rate);
}

// A sink that keeps every byte it is given, the size of each piece, when
// the first byte came, and how often the source was lost.
class KeepingSink : public platform::CaptureSink {
 public:
  void Deliver(const uint8_t* data, size_t count) override {
    if (bytes.empty()) {
      firstByte = Clock::now();
    }
    bytes.insert(bytes.end(), data, data + count);
    pieces.push_back(count);
  }
  void Lost() override { ++losses; }

  std::vector<uint8_t> bytes;
  std::vector<size_t> pieces;
  Clock::time_point firstByte;
  int losses = 0;
};

// The first channel of PCM `bytes` in `format` (8 or 16 bits), as unsigned
// 8-bit samples that MeasureTone reads.
inline std::vector<uint8_t> FirstChannelAsUnsigned8(const std::vector<uint8_t>& bytes,
                                                    const WAVEFORMATEX& format) {
  std::vector<uint8_t> first;
  for (size_t at = 0; at + format.nBlockAlign <= bytes.size(); at += format.nBlockAlign) {
    if (format.wBitsPerSample == 8) {
      first.push_back(bytes[at]);
    } else {
      auto sample = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
      first.push_back(static_cast<uint8_t>((sample >> 8) + 128));
    }
  }
  return first;
}

// The cases every capture driver passes alike, each on a driver the test
// has just made. ASSERTs inside end only the case.

// Whether a check asks that no sample jump by more than 16 from the one
// before it.
enum class Steps { kSmooth, kUnchecked };

// On a driver just opened into `sink`: nothing flows before Start; between
// Start and Stop the tone arrives at its rate, in small pieces; nothing
// after Stop; it starts again; and nothing comes after Close.
inline void ExpectTheToneOnlyBetweenStartAndStop(platform::CaptureDriver& driver, KeepingSink& sink,
                                                 Steps steps) {
  IterateGlibFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(sink.bytes.empty());

  Clock::time_point started = Clock::now();
  driver.Start();
  IterateGlibFor(std::chrono::milliseconds(1500));
  driver.Stop();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_FALSE(sink.bytes.empty());
  double firstByteMs = std::chrono::duration<double, std::milli>(sink.firstByte - started).count();
  std::printf("driver: %.0f bytes per second of wall time, first byte after %.1f ms\n",
              static_cast<double>(sink.bytes.size()) / seconds, firstByteMs);

  EXPECT_NEAR(static_cast<double>(sink.bytes.size()), 22050.0 * seconds, 22050.0 * 0.1);
  size_t largestPiece = *std::max_element(sink.pieces.begin(), sink.pieces.end());
  EXPECT_LE(largestPiece, 22050u / 10) << "data came in bursts";
  ToneReport tone = MeasureTone(sink.bytes, 22050);
  EXPECT_NEAR(tone.frequency, 440.0, 440.0 * 0.02);
  EXPECT_LT(tone.longestFlatRun, 5u);
  if (steps == Steps::kSmooth) {
    EXPECT_LE(tone.largestStep, 16) << "at byte " << tone.largestStepAt;
  }
  EXPECT_GT(tone.peak, 40);

  // Stopped: the tone goes on at the server, but nothing more arrives.
  size_t atStop = sink.bytes.size();
  IterateGlibFor(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.bytes.size(), atStop);

  driver.Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() > atStop + 2205; }, std::chrono::seconds(3)));
  driver.Stop();
  driver.Close();
  size_t atClose = sink.bytes.size();
  IterateGlibFor(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.bytes.size(), atClose);
  EXPECT_EQ(sink.losses, 0);
}

// Neither the server's socket nor a data thread wakes the default context
// once data flows; the driver must still be served when the loop has
// nothing else to wait for. Here nothing but a guard is in the context.
inline void ExpectSoundArrivesWhenNothingElseWakesTheLoop(platform::CaptureDriver& driver) {
  KeepingSink sink;
  ASSERT_EQ(driver.Open(PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver.Start();
  bool expired = false;
  const guint guard = g_timeout_add(
      5000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!expired && sink.bytes.size() < 22050 / 2) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  EXPECT_FALSE(expired) << "the sound waited for something else to wake the loop";
  driver.Stop();
  driver.Close();
}

// Each stretch from a Start to its Stop is one unbroken piece of the tone:
// nothing held over from before the pause comes first. The pauses differ in
// length, so that old data could not line up with the tone's phase in all
// of them by chance.
inline void ExpectEachResumeStartsWithFreshData(platform::CaptureDriver& driver) {
  KeepingSink sink;
  ASSERT_EQ(driver.Open(PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  for (int pauseMs : {0, 101, 117, 134, 152}) {
    IterateGlibFor(std::chrono::milliseconds(pauseMs));
    size_t from = sink.bytes.size();
    driver.Start();
    IterateGlibFor(std::chrono::milliseconds(250));
    driver.Stop();
    SCOPED_TRACE("after a pause of " + std::to_string(pauseMs) + " ms");
    ASSERT_GT(sink.bytes.size(), from + 2205);
    ToneReport tone = MeasureTone(sink.bytes.data() + from, sink.bytes.size() - from, 22050);
    EXPECT_LE(tone.largestStep, 16) << "at byte " << tone.largestStepAt;
    EXPECT_LT(tone.longestFlatRun, 5u);
  }
  driver.Close();
}

// In `format` the driver hands over whole frames only, and the first
// channel carries the tone.
inline void ExpectWholeFramesOfTheTone(platform::CaptureDriver& driver, const WAVEFORMATEX& format) {
  KeepingSink sink;
  ASSERT_EQ(driver.Open(format, sink), MMSYSERR_NOERROR);
  driver.Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() >= format.nAvgBytesPerSec / 4; },
                               std::chrono::seconds(3)));
  driver.Stop();
  driver.Close();

  for (size_t piece : sink.pieces) {
    EXPECT_EQ(piece % format.nBlockAlign, 0u);
  }
  EXPECT_NEAR(MeasureTone(FirstChannelAsUnsigned8(sink.bytes, format), 22050).frequency, 440.0, 440.0 * 0.03);
}

// The server whose process id is in the environment variable `pidVariable`
// is killed during a capture: the sink hears of the loss once, and no byte
// comes after it, whatever the driver is then asked.
inline void ExpectLostOnceAndNoMoreWhenTheServerIsKilled(platform::CaptureDriver& driver,
                                                         const char* pidVariable) {
  const char* pid = std::getenv(pidVariable);
  ASSERT_NE(pid, nullptr) << "run by the test script, which starts the server";

  KeepingSink sink;
  ASSERT_EQ(driver.Open(PcmFormat(8, 1), sink), MMSYSERR_NOERROR);
  driver.Start();
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.bytes.size() >= 2205; }, std::chrono::seconds(3)));

  ASSERT_EQ(kill(static_cast<pid_t>(std::stol(pid)), SIGKILL), 0);
  ASSERT_TRUE(IterateGlibUntil([&] { return sink.losses > 0; }, std::chrono::seconds(5)));
  size_t atLoss = sink.bytes.size();
  IterateGlibFor(std::chrono::milliseconds(200));
  driver.Stop();
  driver.Start();
  IterateGlibFor(std::chrono::milliseconds(100));
  driver.Stop();
  driver.Close();
  EXPECT_EQ(sink.losses, 1);
  EXPECT_EQ(sink.bytes.size(), atLoss);
}

}  // namespace tindrel_test
