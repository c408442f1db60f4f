// The calls of platform/testing.h that drive the layer and the headless
// backend: reset, dispatching on the virtual clock, user actions, scripted
// answers and what tests read back.
#include <algorithm>

#include "platform/core/gdi.h"
#include "platform/core/overlapped_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/session_end.h"
#include "platform/core/test_hooks.h"
#include "platform/core/timers.h"
#include "platform/core/window_table.h"
#include "platform/window/headless/headless_backend.h"

namespace platform::testing {

using headless::TheState;

// >>whole layer
void Reset() {
  RunResetHooks();
  TheState() = headless::State{};
  hooks::TheHooks().virtualDisk = true;
}

bool DispatchPending() {
  headless::State& state = TheState();
  MSG msg;
  while (!state.quitTaken && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      state.quitTaken = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return !state.quitTaken;
}

bool RunFor(uint32_t ms) {
  headless::State& state = TheState();
  const uint64_t end = state.now + ms;
  for (;;) {
    if (!DispatchPending()) return false;
    std::optional<uint64_t> due = NextTimerDue();
    if (std::optional<uint64_t> disk = io::NextDue(); disk && (!due || *disk < *due)) due = disk;
    if (!due || *due > end) break;
    state.now = std::max(state.now, *due);
  }
  state.now = end;
  return DispatchPending();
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

void SetSyncDelay(uint32_t ms) { hooks::TheHooks().syncDelayMs = ms; }

void FailSync(DWORD error, int n) {
  hooks::TheHooks().syncsUntilFailure = n;
  hooks::TheHooks().syncFailure = error;
}

void RecordFileOperations() {
  hooks::Hooks& state = hooks::TheHooks();
  state.recordingFiles = true;
  state.fileOperations.clear();
}

const std::vector<FileOperation>& FileOperations() {
  // The core's record has the same layout; it is copied so that the core
  // need not know the testing header.
  static std::vector<FileOperation> copy;
  copy.clear();
  for (const hooks::FileOperation& op : hooks::TheHooks().fileOperations) {
    copy.push_back(FileOperation{static_cast<FileOperation::Kind>(op.kind), op.offset, op.length});
  }
  return copy;
}

// >>headless window backend
uint64_t Now() { return TheState().now; }

void AdvanceClock(uint32_t ms) { TheState().now += ms; }

void SetIdleHook(std::function<void()> hook) { TheState().idleHook = std::move(hook); }

void ClickButton(HWND button) {
  // A disabled button takes no clicks, as its native control would not.
  const Window* window = WindowFromHandle(button);
  if (window == nullptr || !window->enabled) return;
  input::Post(window->parent, WM_COMMAND, MAKEWPARAM(window->id, BN_CLICKED),
              reinterpret_cast<LPARAM>(button));
}

void ChooseMenuItem(HWND topLevel, UINT id) { input::Post(topLevel, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

void PressCloseBox(HWND topLevel) { input::Post(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0); }

void TypeText(HWND edit, const std::string& text) {
  input::TextEdited(edit, text);
  if (auto it = TheState().natives.find(edit); it != TheState().natives.end())
    it->second.scrolledToEnd = false;
}

std::vector<std::pair<std::string, UINT>> MenuLayout(HWND topLevel) {
  auto it = TheState().natives.find(topLevel);
  return it != TheState().natives.end() ? it->second.menuLayout : std::vector<std::pair<std::string, UINT>>{};
}

bool EditScrolledToEnd(HWND edit) {
  auto it = TheState().natives.find(edit);
  return it != TheState().natives.end() && it->second.scrolledToEnd;
}

void AnswerMessageBox(int button) {
  TheState().boxAnswers.push_back([button](const MessageBoxRecord&) { return button; });
}

void AnswerMessageBox(std::function<int(const MessageBoxRecord&)> answer) {
  TheState().boxAnswers.push_back(std::move(answer));
}

const std::vector<MessageBoxRecord>& MessageBoxes() { return TheState().boxes; }

void AnswerSaveDialog(std::optional<SaveDialogAnswer> answer) {
  TheState().dialogAnswers.push_back([answer](const SaveDialogRecord&) { return answer; });
}

void AnswerSaveDialog(std::function<std::optional<SaveDialogAnswer>(const SaveDialogRecord&)> answer) {
  TheState().dialogAnswers.push_back(std::move(answer));
}

const std::vector<SaveDialogRecord>& SaveDialogs() { return TheState().dialogs; }

}  // namespace platform::testing
