// What waking fifty times a second costs on this machine by itself: a
// program that does nothing but sleep 20 ms at a time, the way an idle
// window with a 20 ms timer sleeps between its ticks. The benchmark measures
// it from outside, as it measures the recorders; it runs until it is killed.
//
// Usage: tick_floor
#include <poll.h>

#include <cstdio>

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: tick_floor\n");
    return 2;
  }
  for (;;) poll(nullptr, 0, 20);
}
