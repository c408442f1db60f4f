// Test isolation for the layer's modules: the core's and the test backends';
// not for application code.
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
