// Test audio that shows a lost, doubled or reordered stretch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tindrel_test {

// Positions `from` to `from + count - 1` of an endless stream of bytes that
// differ from one position to the next and never repeat with the buffer
// length. Another `stream` gives bytes unrelated to the first.
inline std::vector<uint8_t> PatternBytes(uint64_t from, size_t count, uint32_t stream = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    // splitmix64's finalizer: every position its own well-mixed value.
    uint64_t z = (from + i) ^ (uint64_t{stream} << 40);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    bytes[i] = static_cast<uint8_t>((z ^ (z >> 31)) >> 56);
  }
  return bytes;
}

}  // namespace tindrel_test
