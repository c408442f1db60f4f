// What the menu and the buttons do, the two information boxes and the Save As
// dialog that sets the output path.
#pragma once

#include "platform/win32.h"

// Fills the chooser record once; every later opening reuses it.
void PrepareChooser(HWND window);
LRESULT RouteCommand(WPARAM wParam, LPARAM lParam);
void ChooseOutputFile();
void ShowHowToUse();
void ShowAbout();
