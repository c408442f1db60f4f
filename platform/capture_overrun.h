// What the device says when audio found no buffer to go into. A Win32
// device drops such audio without a word; this layer also posts a notice to
// the window that CALLBACK_WINDOW named, once for each gap, so that the
// program can tell the user that the recording lost audio.
#pragma once

#include "platform/win32.h"

namespace platform {

// wParam: the device (HWAVEIN); lParam: the bytes lost when the gap began.
// Below WM_USER, beside the layer's completion message, so that no
// program's own message can be it.
inline constexpr UINT kCaptureOverrunMessage = WM_USER - 2;

}  // namespace platform
