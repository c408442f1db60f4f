// The 20 ms tick: the scope trace and the blinking status text.
#pragma once

#include "platform/win32.h"

inline constexpr UINT_PTR SCOPE_TIMER = 0;

void StartDisplayTimer(HWND window);
void OnTick();
void PaintScope();
