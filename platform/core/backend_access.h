// The window backend as the core's modules use it: connected on first need.
#pragma once

#include "platform/core/window_backend.h"

namespace platform {

// The backend, opened if this is the first call that needs the window
// system. Without one the program cannot run: the reason goes to stderr and
// the process exits with 1.
WindowBackend& OpenBackend();

}  // namespace platform
