// Handle values for windows, GDI objects, device contexts, files and wave-in
// devices. One counter serves them all and never hands a value out twice, so a stale handle can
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

// A table lookup by handle value that remembers its last hit: one frame of
// drawing asks for the same window, DC and pen hundreds of times. The owner
// calls Forget whenever an entry leaves the table; values are never reused,
// so a remembered key can only ever mean the same entry.
template <typename T>
class LastLookup {
 public:
  // `get` turns the table's mapped value into the record's address.
  template <typename Table, typename Get>
  T* Find(Table& table, uintptr_t key, Get get) {
    if (key != 0 && key == key_) return value_;
    auto it = table.find(key);
    if (it == table.end()) return nullptr;
    key_ = key;
    value_ = get(it->second);
    return value_;
  }
  void Forget() {
    key_ = 0;
    value_ = nullptr;
  }

 private:
  uintptr_t key_ = 0;
  T* value_ = nullptr;
};

}  // namespace platform
