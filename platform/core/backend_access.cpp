#include "platform/core/backend_access.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

WindowBackend& OpenBackend() {
  // Opened once per process; forgetting the layer's state leaves the
  // connection alone.
  static bool opened = false;
  WindowBackend& backend = TheWindowBackend();
  if (!opened) {
    std::string error;
    if (!backend.Open(&error)) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
      std::exit(1);
    }
    opened = true;
  }
  return backend;
}

}  // namespace platform
