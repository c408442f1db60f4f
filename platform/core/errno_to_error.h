// Shared by the core's own modules; not for application code or backends.
#pragma once

#include "platform/win32.h"

namespace platform {

// The Win32 error code for a POSIX errno value.
DWORD ErrorFromErrno(int err);

}  // namespace platform
