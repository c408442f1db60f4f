// What one returned buffer costs the loop in the WAV file layer: appending a
// second of audio, with the sync that makes it durable before the header
// counts it, against the same append without that sync (the write and the
// header alone, as before the sync was added). Each append runs on the loop
// thread in the program, so its wall time is how long the loop is blocked.
//
// Usage: append_cost FOLDER [BUFFERS] [PAUSE_MS]
// Prints one line per way: the median and longest wall time per buffer and
// the CPU time per buffer, in milliseconds.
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
  getrusage(RUSAGE_SELF, &usage);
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

// The append as it was before the sync: data at the end, then the header.
bool AppendWithoutSync(const std::vector<BYTE>& block, const WAVEFORMATEX& format) {
  LONG high = 0;
  const DWORD end = SetFilePointer(g_outputFile.handle, 0, &high, FILE_END);
  DWORD written = 0;
  if (!WriteFile(g_outputFile.handle, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) {
    return false;
  }
  g_waveHeader.riffSize = end + written - 8;
  g_waveHeader.dataSize = end + written - 44;
  std::copy_n(reinterpret_cast<const BYTE*>(&format), sizeof(g_waveHeader.format), g_waveHeader.format);
  SetFilePointer(g_outputFile.handle, 0, nullptr, FILE_BEGIN);
  return WriteFile(g_outputFile.handle, &g_waveHeader, sizeof(g_waveHeader), &written, nullptr) != 0;
}

struct Figures {
  double medianMs, longestMs, cpuMs;
};

Figures Measure(const std::string& path, bool sync, int buffers, int pauseMs) {
  const WAVEFORMATEX format = Format();
  PrepareHeaderTemplate();
  if (!CreateOutputFile(path.c_str()) || !ReserveHeader(format)) {
    std::fprintf(stderr, "append_cost: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<BYTE> block(22050);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(128 + (i * 7) % 64);
  std::vector<double> walls;
  double cpu = 0;
  for (int i = 0; i < buffers; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const double cpuBefore = CpuMs();
    const Clock::time_point before = Clock::now();
    const bool ok =
        sync ? AppendAudio(block.data(), static_cast<DWORD>(block.size()), format) == AppendResult::kWritten
             : AppendWithoutSync(block, format);
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    cpu += CpuMs() - cpuBefore;
    if (!ok) {
      std::fprintf(stderr, "append_cost: a write to %s failed\n", path.c_str());
      std::exit(1);
    }
  }
  FinalizeOutputFile(format);
  unlink(path.c_str());
  std::vector<double> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  return {sorted[sorted.size() / 2], sorted.back(), cpu / buffers};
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
  for (const bool sync : {false, true}) {
    const Figures f = Measure(path, sync, buffers, pauseMs);
    std::printf("%s\t%.3f\t%.3f\t%.3f\n", sync ? "sync" : "nosync", f.medianMs, f.longestMs, f.cpuMs);
  }
  return 0;
}
