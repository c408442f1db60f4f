// What waking fifty times a second costs on this machine by itself: a
// program that does nothing but sleep 20 ms at a time, the way an idle
// window with a 20 ms timer sleeps between its ticks. Prints the CPU seconds
// (user + system) it used per minute.
//
// Usage: tick_floor SECONDS
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: tick_floor SECONDS\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto span = std::chrono::duration<double>(seconds);
  while (Clock::now() - start < span) poll(nullptr, 0, 20);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.4f\n", cpu / (wall / 60));
  return 0;
}
