// Painting as retrieval and the backends see it: WM_PAINT is made when it is
// taken, and changed surfaces are handed to the backend before each wait.
#pragma once

#include "platform/core/message_queue.h"
#include "platform/core/object_records.h"

namespace platform {

// WM_PAINT for the first visible window with an update region.
bool TakePaint(const MessageFilter& filter, MSG* out);
// Hands every top-level surface's changed part to the backend.
void PresentChangedSurfaces();
// A surface's changed part has grown (gdi.cpp): the next
// PresentChangedSurfaces has work.
void NoteSurfaceChanged();
// Marks the client areas of `hwnd` and the windows inside it for painting.
void InvalidateTree(HWND hwnd);
// Adds `rect` (client coordinates; null: the whole client area) to the
// window's update region.
void AddToUpdateRegion(Window& window, const RECT* rect);

}  // namespace platform
