// The process entry: the command line is ignored.
#include "shell/main_window.h"

int main() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  ExitProcess(static_cast<UINT>(WinMain(instance, nullptr, nullptr, SW_SHOWNORMAL)));
}
