/*
 * Counts handle values up from 0x10000 in a static that no reset restarts.
 */
#include "platform/core/handles.h"

namespace platform {

uintptr_t NextHandleValue() {
  static uintptr_t next = 0x10000;
  return next++;
}

}  // namespace platform
