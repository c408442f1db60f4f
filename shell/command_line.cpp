#include "shell/command_line.h"

#include <cstdio>
#include <cstring>

#include "tindrel_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: tindrel [--help | --version]\n"
    "\n"
    "Records sound from the default audio input into a PCM WAV file:\n"
    "22050 samples per second, 8 bits, mono.\n"
    "Without an option it opens its window; other arguments are ignored.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

int Answer(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int HandleCommandLine(int argc, const char* const* argv) {
  // The window takes no arguments and ignores whatever it is given, so only
  // a first argument that asks for help or the version is answered.
  if (argc < 2 || argv[1] == nullptr) return -1;
  if (std::strcmp(argv[1], "--help") == 0) return Answer(kUsage);
  if (std::strcmp(argv[1], "--version") == 0) return Answer("Tindrel " TINDREL_VERSION "\n");
  return -1;
}
