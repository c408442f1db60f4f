#include "shell/commands.h"

#include "context/app_context.h"
#include "recording/recording_control.h"
#include "resources/resource.h"
#include "shell/controls.h"
#include "tindrel_version.h"

namespace {

constexpr char kTitle[] = TINDREL_TITLE;
// Pairs of description and pattern; the literal's own NUL ends the list.
constexpr char kFilter[] = "Wave Files (*.wav)\0*.wav\0All Files (*.*)\0*.*\0";
// The dialog writes at most this many characters into the 512-byte buffer.
constexpr DWORD kMaxPath = 260;

void RouteMenuCommand(WORD command) {
  switch (command) {
    case IDM_SPECIFY_FILENAME:
      ChooseOutputFile();
      break;
    case IDM_HOW_TO_USE:
      ShowHowToUse();
      break;
    case IDM_ABOUT:
      ShowAbout();
      break;
    case IDM_START_RECORDING:
      StartRecording();
      break;
    default:
      // Exit and any command the program does not know end it without asking.
      DestroyWindow(g_app.mainWindow);
      break;
  }
}

void RouteControlNotification(WORD control) {
  switch (control) {
    case IDC_STOP:
      StopRecording();
      break;
    case IDC_PAUSE:
      TogglePause();
      break;
    case IDC_RECORD:
      StartRecording();
      break;
    case IDC_CHOOSE_FILE:
      ChooseOutputFile();
      break;
    default:
      break;
  }
}

}  // namespace

void PrepareChooser(HWND window) {
  g_app.chooser = OPENFILENAMEA{};
  g_app.chooser.lStructSize = sizeof(OPENFILENAMEA);
  g_app.chooser.hwndOwner = window;
  g_app.chooser.hInstance = g_app.instance;
  g_app.chooser.lpstrFilter = kFilter;
  g_app.chooser.lpstrFile = g_app.outputPath;
  g_app.chooser.nMaxFile = kMaxPath;
}

LRESULT RouteCommand(WPARAM wParam, LPARAM lParam) {
  if (lParam == 0) {
    RouteMenuCommand(LOWORD(wParam));
  } else if (HIWORD(wParam) == BN_CLICKED) {
    RouteControlNotification(LOWORD(wParam));
  }
  return 0;
}

void ChooseOutputFile() {
  g_app.chooser.Flags = OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  // On Cancel the buffer keeps the previous path, which is shown again.
  GetSaveFileNameA(&g_app.chooser);
  SetWindowTextA(g_app.pathEdit, g_app.outputPath);
  SendMessageA(g_app.pathEdit, WM_KEYDOWN, VK_END, 0);
}

void ShowHowToUse() {
  MessageBoxA(g_app.mainWindow,
              "First select output Filename for your wav file and then press record button to start "
              "recording\n\rPress stop button to stop recording and finalize recorded wave file. "
              "Thats all.",
              kTitle, MB_OK | MB_ICONINFORMATION);
}

void ShowAbout() {
  MessageBoxA(g_app.mainWindow,
              TINDREL_TITLE
              "\n\rRecords sound from the default audio input into a PCM WAV file: "
              "22050 samples per second, 8 bits, mono.",
              kTitle, MB_OK | MB_ICONINFORMATION);
}
