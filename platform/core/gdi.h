// Device contexts and brushes as the core's other modules use them.
#pragma once

#include <cstddef>

#include "platform/win32.h"

namespace platform {

// The colour a brush paints: a brush handle, or (HBRUSH)(COLOR_x + 1) for a
// system colour. False for anything else.
bool BrushColor(HBRUSH brush, COLORREF* color);

// A new DC on the client area of `hwnd`, for BeginPaint; ReleasePaintDc
// ends it.
HDC CreatePaintDc(HWND hwnd);
void ReleasePaintDc(HWND hwnd, HDC dc);
// The one whole-window DC of `hwnd`, made on first use.
HDC WindowDcOf(HWND hwnd);
// Every DC of a window that is going away.
void ForgetDcsOf(HWND hwnd);

// Brushes, pens and fonts that the program created and has not deleted.
size_t LiveGdiObjectCount();

}  // namespace platform
