// How long the sound server takes to start a recording: from Start to the
// first captured byte, and how much of the wall time from Start to Stop is
// missing from what arrives, for a first start and for starts after a Stop
// (Resume), and how many samples of silence each begins with (the source
// plays a steady tone, whose 8-bit samples rest near the midpoint for at
// most a sample or two). Prints one line of medians, and the longest waits
// for the first byte, times in milliseconds. A Record comes right after the
// driver's Open, as in the program; each pause lasts 300 ms and a random
// part of 50 ms more, so that Resumes fall anywhere in the server's cycle.
//
// Usage: start_latency [STARTS]   (the driver is the one the program would choose)
#include "platform/core/capture_driver.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Sink final : platform::CaptureSink {
  void Deliver(const uint8_t* data, size_t count) override {
    if (bytes == 0) firstAt = g_get_monotonic_time();
    for (size_t i = 0; i < count && !toneHeard; ++i) {
      if (std::abs(int{data[i]} - 128) > 2) {
        toneHeard = true;
      } else {
        ++leadingSilence;
      }
    }
    bytes += count;
  }
  void Lost() override { lost = true; }
  size_t bytes = 0;
  int64_t firstAt = 0;
  size_t leadingSilence = 0;
  bool toneHeard = false;
  bool lost = false;
};

void RunFor(int64_t usec) {
  const int64_t until = g_get_monotonic_time() + usec;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Longest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  constexpr int kRate = 22050;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 8;
  format.nBlockAlign = 1;
  format.nAvgBytesPerSec = kRate;
  std::vector<double> firstStart, firstMissing, resume, resumeMissing, firstSilence, resumeSilence;
  for (int run = 0; run < starts; ++run) {
    auto driver = platform::MakeCaptureDriver();
    Sink sink;
    if (driver->Open(format, sink) != MMSYSERR_NOERROR) {
      std::fprintf(stderr, "start_latency: cannot open the default source\n");
      return 1;
    }
    for (int leg = 0; leg < 2; ++leg) {
      sink.bytes = 0;
      sink.leadingSilence = 0;
      sink.toneHeard = false;
      const int64_t started = g_get_monotonic_time();
      driver->Start();
      RunFor(1'000'000);
      const int64_t stopped = g_get_monotonic_time();
      driver->Stop();
      if (sink.lost || sink.bytes == 0) {
        std::fprintf(stderr, "start_latency: no sound arrived\n");
        return 1;
      }
      const double latency = (sink.firstAt - started) / 1000.0;
      const double missing = (stopped - started) / 1000.0 - sink.bytes * 1000.0 / kRate;
      (leg == 0 ? firstStart : resume).push_back(latency);
      (leg == 0 ? firstMissing : resumeMissing).push_back(missing);
      (leg == 0 ? firstSilence : resumeSilence).push_back(static_cast<double>(sink.leadingSilence));
      RunFor(300'000 + g_random_int_range(0, 50'000));  // paused
    }
    driver->Close();
  }
  std::printf(
      "record_first_byte_ms %.1f record_missing_ms %.1f resume_first_byte_ms %.1f resume_missing_ms %.1f"
      " record_silence_samples %.0f resume_silence_samples %.0f record_first_byte_longest_ms %.1f"
      " resume_first_byte_longest_ms %.1f\n",
      Median(firstStart), Median(firstMissing), Median(resume), Median(resumeMissing), Median(firstSilence),
      Median(resumeSilence), Longest(firstStart), Longest(resume));
  return 0;
}
