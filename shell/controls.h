// The seven child controls of the main window.
#pragma once

#include "platform/win32.h"

// Control ids: the low word of a button's WM_COMMAND.
inline constexpr int IDC_CHOOSE_FILE = 1;
inline constexpr int IDC_RECORD = 2;
inline constexpr int IDC_STOP = 7;
inline constexpr int IDC_PATH_EDIT = 8;
inline constexpr int IDC_PAUSE = 9;

// Creates the controls inside `window` and keeps their handles in g_app.
void CreateControls(HWND window);
