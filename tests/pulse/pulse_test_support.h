// What the tests against a real PulseAudio server share: running the GLib
// main context for a bounded wall-clock time, and measuring the recorded
// test tone.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include "platform/win32.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

}  // namespace tindrel_test
