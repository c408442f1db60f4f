// The process entry: --help and --version are answered here, before any
// window system starts; the window itself ignores the command line.
#include "shell/command_line.h"
#include "shell/main_window.h"

int main(int argc, char** argv) {
  if (int status = HandleCommandLine(argc, argv); status >= 0) return status;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  ExitProcess(static_cast<UINT>(WinMain(instance, nullptr, nullptr, SW_SHOWNORMAL)));
}
