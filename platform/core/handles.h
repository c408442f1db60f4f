// Handle values for windows, GDI objects and device contexts. One counter
// serves them all and never hands a value out twice, so a stale handle can
// never reach an object made later, and no handle of one kind is ever a
// valid handle of another.
#pragma once

#include <cstdint>

namespace platform {

// The next unused handle value. Values start above the range that
// (HBRUSH)(COLOR_x + 1) and MAKEINTRESOURCE numbers occupy.
uintptr_t NextHandleValue();

template <typename Handle>
Handle MakeHandle() {
  return reinterpret_cast<Handle>(NextHandleValue());
}

template <typename Handle>
uintptr_t HandleValue(Handle handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace platform
