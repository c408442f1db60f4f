// Test isolation for the core's own modules; not for application code or
// backends.
#pragma once

#include "platform/win32.h"

namespace platform {

// A module that keeps state registers how to forget it; testing::Reset runs
// every hook. Declare one at namespace scope: `ResetHook resetFiles{&Fn};`.
struct ResetHook {
  explicit ResetHook(void (*forget)());
};
void RunResetHooks();

}  // namespace platform
