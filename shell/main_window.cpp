#include "shell/main_window.h"

#include "context/app_context.h"
#include "display/scope_display.h"
#include "recording/capture_state.h"
#include "recording/recording_control.h"
#include "resources/resource.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "tindrel_version.h"
#include "wavfile/output_file.h"

namespace {

constexpr char kTitle[] = TINDREL_TITLE;

LRESULT OnCreate(HWND hwnd) {
  CreateControls(hwnd);
  InitCaptureState();
  StartDisplayTimer(hwnd);
  PrepareHeaderTemplate();
  PrepareChooser(hwnd);
  return 0;
}

LRESULT OnClose(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  if (MessageBoxA(g_app.mainWindow, "Are you sure?", "Close", MB_YESNO | MB_ICONWARNING) == IDYES) {
    DefWindowProcA(hwnd, WM_CLOSE, wParam, lParam);
    return 0;
  }
  return 1;
}

LRESULT OnDestroy() {
  // No loop will deliver the buffers that the reset returns once the window
  // is gone, so the recording is finished here with every captured byte.
  // That includes one that Stop has ended but whose WM_FINALIZE still waits:
  // the finish does nothing when no device is open.
  FinishRecordingNow();
  DeleteObject(g_app.blackBrush);
  DeleteObject(g_app.controlFont);
  PostQuitMessage(0);
  return 0;
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(hwnd);
    case WM_DESTROY:
      return OnDestroy();
    case WM_PAINT:
      PaintScope();
      return 0;
    case WM_CLOSE:
      return OnClose(hwnd, wParam, lParam);
    case WM_ENDSESSION:
      // The session ends (a signal, or the display gone): leave as File >
      // Exit does, without asking, and finish the recording on the way. The
      // process may end as soon as this returns, so the disk is waited for
      // here, with the window already gone.
      if (wParam) {
        DestroyWindow(hwnd);
        WaitForTheDiskBeforeLeaving();
      }
      return 0;
    case WM_COMMAND:
      return RouteCommand(wParam, lParam);
    case WM_TIMER:
      OnTick();
      return 0;
    default:
      if (RouteRecordingMessage(message, lParam)) return 0;
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

void CreateMainWindow(HINSTANCE instance) {
  g_app.instance = instance;

  HICON appIcon = static_cast<HICON>(
      LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(WNDCLASSEXA);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = appIcon;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszMenuName = "FirstMenu";
  windowClass.lpszClassName = kMainClassName;
  windowClass.hIconSm = appIcon;
  RegisterClassExA(&windowClass);

  g_app.controlFont =
      CreateFontA(8, 6, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "MS Sans Serif");

  // Fixed size: a caption with a minimize box, no maximize box, no sizing
  // border. WM_CREATE runs inside this call.
  g_app.mainWindow =
      CreateWindowExA(0, kMainClassName, kTitle, WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                      CW_USEDEFAULT, 325, 140, nullptr, nullptr, instance, nullptr);

  g_app.windowSurface = GetWindowDC(g_app.mainWindow);
  g_app.blackBrush = CreateSolidBrush(RGB(0, 0, 0));
  g_app.greenPen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));

  // The buttons keep the system font.
  const WPARAM font = reinterpret_cast<WPARAM>(g_app.controlFont);
  SendMessageA(g_app.pathEdit, WM_SETFONT, font, TRUE);
  SendMessageA(g_app.statusValue, WM_SETFONT, font, TRUE);
  SendMessageA(g_app.statusLabel, WM_SETFONT, font, TRUE);

  ShowWindow(g_app.mainWindow, SW_SHOWNORMAL);
  g_app.blinkPhase = 0;
  UpdateWindow(g_app.mainWindow);
}

int RunMessageLoop() {
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) != 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  CreateMainWindow(instance);
  const int result = RunMessageLoop();
  // The window is gone; the file may still be waiting for its last sync.
  WaitForTheDiskBeforeLeaving();
  // The destroy handler left the pen for the last paint; nothing draws now.
  DeleteObject(g_app.greenPen);
  g_app.greenPen = nullptr;
  return result;
}
