// The window shell's program-wide objects.
#pragma once

#include "platform/win32.h"

struct AppContext {
  HINSTANCE instance = nullptr;
  HWND mainWindow = nullptr;
  // The seven controls, in creation order.
  HWND statusLabel = nullptr;
  HWND statusValue = nullptr;
  HWND pathEdit = nullptr;
  HWND stopButton = nullptr;
  HWND pauseButton = nullptr;
  HWND recordButton = nullptr;
  HWND chooseFileButton = nullptr;
  HFONT controlFont = nullptr;
  HBRUSH blackBrush = nullptr;
  HPEN greenPen = nullptr;
  HDC windowSurface = nullptr;  // whole-window coordinates
  DWORD tickCounter = 0;
  BYTE blinkPhase = 0;
  OPENFILENAMEA chooser{};
  char outputPath[512] = {};
};

extern AppContext g_app;
