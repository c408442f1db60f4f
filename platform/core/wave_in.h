// What capture drivers and their test hooks may ask the waveform-input core.
// Not for application code.
#pragma once

#include <cstddef>

#include "platform/core/capture_driver.h"

namespace platform {

// How many buffers wait in the queue of the open device that `sink` feeds;
// 0 when no open device is fed by it.
size_t QueuedBufferCount(const CaptureSink& sink);

// Bytes that arrived with no buffer queued, over every device since the
// layer was reset.
size_t DroppedByteCount();

}  // namespace platform
