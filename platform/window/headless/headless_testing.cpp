// The calls of platform/testing.h that drive the headless backend: the loop
// on the virtual clock, user actions, scripted answers and what tests read
// back from the native side. The core's own part is platform/core/testing.cpp.
#include <algorithm>

#include "platform/core/message_queue.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/window_table.h"
#include "platform/window/headless/headless_backend.h"

namespace platform::testing {

using headless::TheState;

namespace {

// Assigning a fresh State replaces everything at once: the clock, the quit flag, the idle hook,
// the native records, the queued answers and the recorded boxes.
void ForgetState() { TheState() = headless::State{}; }
ResetHook resetHeadless{&ForgetState};

}  // namespace

// >>headless window backend
bool DispatchPending() {
  headless::State& state = TheState();
  MSG msg;
  // PM_REMOVE takes WM_QUIT out of the queue, so quitTaken has to remember it: later calls return
  // false without touching the queue until the state is replaced.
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

// Alternates between draining the queue and jumping the clock to the next due time. From now = 100
// with ms = 50, end is 150: something due at 120 is dispatched with the clock at 120, while
// something due at 160 stays pending and the clock finishes at 150. After a quit it returns false
// and leaves the clock where it stood.
bool RunFor(uint32_t ms) {
  headless::State& state = TheState();
  const uint64_t end = state.now + ms;
  for (;;) {
    if (!DispatchPending()) return false;
    std::optional<uint64_t> due = NextDue(MessageFilter{});
    if (!due || *due > end) break;
    // A due time that has already passed must not turn the clock back.
    state.now = std::max(state.now, *due);
  }
  state.now = end;
  return DispatchPending();
}

uint64_t Now() { return TheState().now; }

// Dispatches nothing: whatever falls due meanwhile waits for the next DispatchPending or RunFor.
void AdvanceClock(uint32_t ms) { TheState().now += ms; }

void SetIdleHook(std::function<void()> hook) { TheState().idleHook = std::move(hook); }

void ClickButton(HWND button) {
  // A disabled button takes no clicks, as its native control would not.
  const Window* window = WindowFromHandle(button);
  if (window == nullptr || !window->enabled) return;
  input::Post(window->parent, WM_COMMAND, MAKEWPARAM(window->id, BN_CLICKED),
              reinterpret_cast<LPARAM>(button));
}

// The zero lParam marks a menu command; RouteCommand takes a nonzero one for a control's
// notification.
void ChooseMenuItem(HWND topLevel, UINT id) { input::Post(topLevel, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

void PressCloseBox(HWND topLevel) { input::Post(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0); }

void TypeText(HWND edit, const std::string& text) {
  input::TextEdited(edit, text);
  // Cleared after the edit is reported, so EditScrolledToEnd reads false until something sets the
  // mark again.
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
  // Wrapping the fixed answer in a function lets both overloads share one list, in call order.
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
