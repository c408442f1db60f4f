// What a screen reader is told about a control beyond its window text and
// class. A Win32 program says this through oleacc's annotations, which this
// layer does not supply; these two calls say the little that Tindrel needs.
#pragma once

#include "platform/win32.h"

namespace platform {

// Names a control that has no label of its own (an edit box, say).
BOOL SetAccessibleName(HWND control, LPCSTR name);

// Makes the static `value` a status line labelled by the static `label`:
// assistive technology reads it as a status bar and is told of each new
// text once. An empty text is a blank on screen only: what is read, and
// what was last told, stays the last text shown.
BOOL MarkStatusLine(HWND value, HWND label);

}  // namespace platform
