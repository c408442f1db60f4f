// The main window: its class, its window procedure and the main routine that
// creates it and runs the message loop.
#pragma once

#include "platform/win32.h"

inline constexpr char kMainClassName[] = "RecWinClass";

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The main routine in two halves, so that a test can stop between them:
// everything up to the shown window, then the loop with its exit code.
void CreateMainWindow(HINSTANCE instance);
int RunMessageLoop();
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showMode);
