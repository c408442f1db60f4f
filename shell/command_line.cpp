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
    "Without options it opens its window.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

// Status 2, as for any other command-line mistake.
constexpr int kUsageError = 2;

}  // namespace

int HandleCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return -1;
  const char* program = argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "tindrel";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("Tindrel " TINDREL_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // --help and --version stand alone; the first word that is neither, or
  // anything after them, is the mistake to name.
  const bool option = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0;
  std::fprintf(stderr, "%s: unknown argument '%s'\n", program, option ? argv[2] : argv[1]);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
  return kUsageError;
}
