// Owning handles for the libpulse objects the capture driver uses. Each
// releases its object, and first detaches every callback that could still
// reach the driver, so that nothing calls back after the handle is gone.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace platform::pulse {

struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
using Context = std::unique_ptr<pa_context, ContextRelease>;

struct StreamRelease {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
  }
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

// A cancelled operation never runs its callback, so one that still points at
// the driver is cancelled before it is let go.
struct OperationRelease {
  void operator()(pa_operation* operation) const {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
  }
};
using Operation = std::unique_ptr<pa_operation, OperationRelease>;

}  // namespace platform::pulse
