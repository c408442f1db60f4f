// The calls of platform/testing.h that read and drive the core itself:
// reset, what tests read back from windows and GDI, faults on demand and
// the record of file operations. The core keeps these in its library, and
// only the test programs, which call them, link them. The loop on the
// virtual clock and the scripted answers are the headless backend's
// (headless_testing.cpp).
#include "platform/testing.h"

#include "platform/core/gdi.h"
#include "platform/core/posix_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/session_end.h"
#include "platform/core/test_hooks.h"
#include "platform/core/window_table.h"

namespace platform::testing {

// >>whole layer
void Reset() {
  RunResetHooks();
  // A test's disk of overlapped writes runs on the virtual clock, and every
  // file system call passes the tests' shim.
  hooks::TheHooks().virtualDisk = true;
  posix::SetShim(&hooks::ShimCall);
}

COLORREF SurfacePixel(HWND topLevel, int x, int y) {
  const Window* window = WindowFromHandle(topLevel);
  if (window == nullptr || !window->surface) return 0xFFFFFFFF;
  const Surface& surface = *window->surface;
  if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) return 0xFFFFFFFF;
  return surface.pixels[static_cast<size_t>(y) * surface.width + x];
}

std::vector<HWND> Children(HWND parent) { return ChildrenOf(parent); }

std::string ClassOf(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window != nullptr ? window->className : std::string();
}

HFONT FontOf(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window != nullptr ? window->font : nullptr;
}

HICON ImageOf(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window != nullptr ? window->image : nullptr;
}

bool HasUpdateRegion(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window != nullptr && window->updateRegion.has_value();
}

std::optional<FontInfo> DescribeFont(HFONT font) {
  const Font* record = FontFromHandle(font);
  if (record == nullptr) return std::nullopt;
  return FontInfo{record->height, record->width, record->weight, record->face};
}

size_t LiveGdiObjects() { return LiveGdiObjectCount(); }

void WatchSessionEndSignals() { platform::WatchSessionEndSignals(); }

// >>faults on demand and the record of file operations
void FailAllocation(int n) { hooks::TheHooks().allocationsUntilFailure = n; }

size_t LiveMemoryBlocks() { return LiveGlobalBlockCount(); }

void FailWaveInCall(WaveInCall call, MMRESULT result, int n) {
  hooks::Hooks& state = hooks::TheHooks();
  const int index = static_cast<int>(call);
  state.waveInCallsUntilFailure[index] = n;
  state.waveInFailure[index] = result;
}

void SetSyncDelay(uint32_t ms) { hooks::SetCallDelay(FileCall::kFdatasync, ms); }
void SetCallDelay(FileCall call, uint32_t ms) { hooks::SetCallDelay(call, ms); }
void FailFileCall(FileCall call, int error, int n) { hooks::FailCall(call, error, n); }
void UseRealDisk() { hooks::TheHooks().virtualDisk = false; }
void WatchLoopFileCalls() { hooks::WatchLoopCalls(); }
std::vector<hooks::LoopCall> LoopFileCalls() { return hooks::LoopCalls(); }

void RecordFileOperations() {
  hooks::Hooks& state = hooks::TheHooks();
  state.recordingFiles = true;
  state.fileOperations.clear();
}

const std::vector<FileOperation>& FileOperations() { return hooks::TheHooks().fileOperations; }

}  // namespace platform::testing
