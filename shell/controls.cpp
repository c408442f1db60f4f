/*
 * Builds the main window's child controls at fixed positions and stores their handles in g_app for
 * the command and recording code. CreateControls runs during WM_CREATE, before g_app.mainWindow is
 * assigned, so it works from its window argument; g_app.instance must already be set. Each control
 * comes from CreateChild, and CreateIconButton adds a name and an image for the buttons.
 */
#include "shell/controls.h"

#include "context/app_context.h"
#include "platform/accessibility.h"
#include "resources/resource.h"

namespace {

constexpr DWORD kTextStyle = WS_CHILD | WS_VISIBLE | SS_WORDELLIPSIS;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | BS_ICON;

HWND CreateChild(HWND parent, DWORD exStyle, LPCSTR className, DWORD style, int x, int y, int width,
                 int height, int id) {
  // For a child window the menu parameter carries the control id, which comes back in the low word
  // of WM_COMMAND.
  return CreateWindowExA(exStyle, className, nullptr, style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_app.instance, nullptr);
}

// An icon button shows only its icon; its text is what a screen reader
// calls it.
HWND CreateIconButton(HWND parent, int x, int y, int size, int id, LPCSTR name, int icon) {
  HWND button = CreateChild(parent, 0, "button", kButtonStyle, x, y, size, size, id);
  SetWindowTextA(button, name);
  HANDLE image = LoadImageA(g_app.instance, MAKEINTRESOURCEA(icon), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
  SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(image));
  return button;
}

}  // namespace

void CreateControls(HWND window) {
  // The two static texts share id 0, as no command is routed by it.
  g_app.statusLabel = CreateChild(window, 0, "static", kTextStyle, 110, 55, 33, 11, 0);
  SetWindowTextA(g_app.statusLabel, "Status:");

  g_app.statusValue = CreateChild(window, 0, "static", kTextStyle, 147, 55, 50, 14, 0);
  SetWindowTextA(g_app.statusValue, "Idle");

  g_app.pathEdit =
      CreateChild(window, WS_EX_CLIENTEDGE, "edit", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10,
                  15, 272, 25, IDC_PATH_EDIT);
  SetFocus(g_app.pathEdit);

  g_app.stopButton = CreateIconButton(window, 15, 50, 25, IDC_STOP, "Stop", IDI_STOP);
  g_app.pauseButton = CreateIconButton(window, 45, 50, 25, IDC_PAUSE, "Pause", IDI_PAUSE);
  g_app.recordButton = CreateIconButton(window, 75, 50, 25, IDC_RECORD, "Record", IDI_RECORD);
  g_app.chooseFileButton =
      CreateIconButton(window, 285, 15, 23, IDC_CHOOSE_FILE, "Choose file", IDI_CHOOSE_FILE);

  // No text on screen names the path box; the status value reads as the
  // window's status bar.
  platform::SetAccessibleName(g_app.pathEdit, "Output file");
  platform::MarkStatusLine(g_app.statusValue, g_app.statusLabel);
}
