// What one returned buffer costs the loop in the WAV file layer: appending a
// second of audio the program's way (handed to the disk's thread as an
// overlapped, written-through write; the header follows in the completion
// routine once the disk confirmed it), against a plain write of the data and
// the header on the loop's thread with no sync at all. The loop's time is the
// append plus the completion routines it runs; the disk's time is how long
// until the header counted the buffer.
//
// Usage: append_cost FOLDER [BUFFERS] [PAUSE_MS]
// Prints one line per way: the median and longest loop time per buffer, the
// loop thread's CPU per buffer, and the median time until confirmed, in
// milliseconds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "wavfile/output_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

WAVEFORMATEX Format() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 22050;
  format.nAvgBytesPerSec = 22050;
  format.nBlockAlign = 1;
  format.wBitsPerSample = 8;
  return format;
}

// The append as it was before the sync: data at the end, then the header,
// both plain writes on the loop's thread.
bool AppendWithoutSync(const std::vector<BYTE>& block, const WAVEFORMATEX& format) {
  LONG high = 0;
  const DWORD end = SetFilePointer(g_outputFile.handle, 0, &high, FILE_END);
  DWORD written = 0;
  if (!WriteFile(g_outputFile.handle, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) {
    return false;
  }
  WaveFileHeader header{};
  std::copy_n("RIFF", 4, header.riffId);
  std::copy_n("WAVE", 4, header.waveId);
  std::copy_n("fmt ", 4, header.fmtId);
  std::copy_n("data", 4, header.dataId);
  header.fmtSize = 16;
  header.riffSize = end + written - 8;
  header.dataSize = end + written - 44;
  std::copy_n(reinterpret_cast<const BYTE*>(&format), sizeof(header.format), header.format);
  SetFilePointer(g_outputFile.handle, 0, nullptr, FILE_BEGIN);
  return WriteFile(g_outputFile.handle, &header, sizeof(header), &written, nullptr) != 0;
}

// Runs the completion routines that are due, as the loop does between
// messages, and adds the loop's time spent in them.
void ServeDisk(double* loopMs, double* cpuMs) {
  const double cpuBefore = CpuMs();
  const Clock::time_point before = Clock::now();
  SleepEx(0, TRUE);
  *loopMs += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  *cpuMs += CpuMs() - cpuBefore;
}

struct Figures {
  double medianMs, longestMs, cpuMs, confirmedMs;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The loop's side of each buffer: the append itself and, on the overlapped
// path, the completion routines it later runs. `confirmedMs` is how long the
// disk took until the header counted the buffer.
Figures Measure(const std::string& path, bool overlapped, int buffers, int pauseMs) {
  const WAVEFORMATEX format = Format();
  PrepareHeaderTemplate();
  if (!CreateOutputFile(path.c_str()) || !ReserveHeader(format)) {
    std::fprintf(stderr, "append_cost: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<BYTE> block(22050);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(128 + (i * 7) % 64);
  std::vector<double> walls, confirmed;
  double cpu = 0;
  for (int i = 0; i < buffers; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const double cpuBefore = CpuMs();
    const Clock::time_point before = Clock::now();
    const bool ok =
        overlapped ? AppendAudio(block.data(), static_cast<DWORD>(block.size())) == AppendResult::kWritten
                   : AppendWithoutSync(block, format);
    double loopMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    cpu += CpuMs() - cpuBefore;
    if (!ok) {
      std::fprintf(stderr, "append_cost: a write to %s failed\n", path.c_str());
      std::exit(1);
    }
    if (overlapped) {
      // Waits (off the loop's account) until the header counts the buffer.
      const uint64_t end = g_outputFile.queuedEnd;
      while (g_outputFile.countedEnd < end && !g_outputFile.failed) {
        ServeDisk(&loopMs, &cpu);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      confirmed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    walls.push_back(loopMs);
  }
  if (overlapped) {
    FinishOutputFile();
    while (g_outputFile.handle != nullptr) {
      SleepEx(0, TRUE);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  } else {
    CloseHandle(g_outputFile.handle);
    g_outputFile.handle = nullptr;
  }
  unlink(path.c_str());
  std::vector<double> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  return {Median(walls), sorted.back(), cpu / buffers, confirmed.empty() ? 0.0 : Median(confirmed)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: append_cost FOLDER [BUFFERS] [PAUSE_MS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int buffers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const int pauseMs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 100;
  const std::string path = folder + "/append-cost-" + std::to_string(getpid()) + ".wav";
  for (const bool overlapped : {false, true}) {
    const Figures f = Measure(path, overlapped, buffers, pauseMs);
    std::printf("%s\t%.3f\t%.3f\t%.3f\t%.1f\n", overlapped ? "overlapped" : "nosync", f.medianMs, f.longestMs,
                f.cpuMs, f.confirmedMs);
  }
  return 0;
}
