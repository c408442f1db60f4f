// The bytes between libpipewire's data thread, which captures them, and the
// loop thread, which delivers them: one writer, one reader, no lock.
//
// The data thread hands over every quantum at once; the loop takes them on
// its paced ticks, or later still when a message keeps it busy, so the ring
// holds seconds. What finds no room is counted, and the reader stands in
// silence of the same length for it, so the recording keeps its timing.
#pragma once

#include <spa/utils/ringbuffer.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

namespace platform::pipewire {

class CaptureRing {
 public:
  // Room for at least `bytes`; called while neither side runs.
  void Reset(uint32_t bytes) {
    data_.assign(std::bit_ceil(bytes), 0);
    spa_ringbuffer_init(&ring_);
    dropped_.store(0, std::memory_order_relaxed);
  }

  // >>writer: the data thread.
  void Write(const uint8_t* bytes, uint32_t count) {
    uint32_t index = 0;
    const int32_t filled = spa_ringbuffer_get_write_index(&ring_, &index);
    const uint32_t room = size() - static_cast<uint32_t>(filled);
    if (count > room) {
      dropped_.fetch_add(count - room, std::memory_order_relaxed);
      count = room;
    }
    spa_ringbuffer_write_data(&ring_, data_.data(), size(), index & (size() - 1), bytes, count);
    spa_ringbuffer_write_update(&ring_, static_cast<int32_t>(index + count));
  }

  // >>reader: the loop thread. Hands what is there to `take` in at most two
  // pieces, then the count of bytes that found no room; empties the ring.
  template <typename Take, typename Missed>
  void Read(Take take, Missed missed) {
    uint32_t index = 0;
    const auto filled = static_cast<uint32_t>(spa_ringbuffer_get_read_index(&ring_, &index));
    if (filled > 0) {
      const uint32_t offset = index & (size() - 1);
      const uint32_t first = std::min(filled, size() - offset);
      take(data_.data() + offset, first);
      if (filled > first) take(data_.data(), filled - first);
      spa_ringbuffer_read_update(&ring_, static_cast<int32_t>(index + filled));
    }
    if (const uint64_t lost = dropped_.exchange(0, std::memory_order_relaxed); lost > 0) missed(lost);
  }

  // Forgets what is there: bytes from before a Start.
  void Skip() {
    uint32_t index = 0;
    const auto filled = static_cast<uint32_t>(spa_ringbuffer_get_read_index(&ring_, &index));
    spa_ringbuffer_read_update(&ring_, static_cast<int32_t>(index + filled));
    dropped_.store(0, std::memory_order_relaxed);
  }

 private:
  uint32_t size() const { return static_cast<uint32_t>(data_.size()); }

  std::vector<uint8_t> data_;
  spa_ringbuffer ring_{};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace platform::pipewire
