// The registry of ResetHooks. Hooks register during static initialisation,
// in no particular order across files, so the list is made on first use and
// never destroyed.
#include <vector>

#include "platform/core/reset_hooks.h"

namespace platform {
namespace {

std::vector<void (*)()>& Hooks() {
  static std::vector<void (*)()>& hooks = *new std::vector<void (*)()>;
  return hooks;
}

}  // namespace

ResetHook::ResetHook(void (*forget)()) { Hooks().push_back(forget); }

void RunResetHooks() {
  for (void (*forget)() : Hooks()) forget();
}

}  // namespace platform
