// Headless window backend: the window system of the tests.
//
// Implements: a virtual clock that moves only when a test moves it or the
// loop waits (a wait moves it to the next timer); an idle hook that runs
// instead of a wait; message boxes and Save As dialogs answered from a
// script, with a record of each; the menu bar layout and the edit box scroll
// state that a native window would show. A wait with nothing to wake it, or
// a box with no answer left, ends the test program loudly.
// Leaves out: pixels on screen (Present changes nothing; tests read the
// surface itself), native focus and keyboard input.
#include "platform/window/headless/headless_backend.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/modal.h"
#include "platform/core/session_end.h"
#include "platform/core/window_table.h"

namespace platform::headless {
namespace {

void AddMenuItems(const std::vector<MenuItem>& items, std::vector<std::pair<std::string, UINT>>* layout) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      layout->emplace_back("-", 0);
    } else if (item.popup) {
      layout->emplace_back(item.text, 0);
      AddMenuItems(item.items, layout);
    } else {
      layout->emplace_back(item.text, item.id);
    }
  }
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "headless: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

class HeadlessBackend final : public WindowBackend {
 public:
  bool Open(std::string*) override { return true; }

  uint64_t NowMs() override { return TheState().now; }
  // The classic button face.
  COLORREF FaceColor() override { return RGB(212, 208, 200); }

  void Pump(int timeoutMs) override {
    // The signals' pipe is looked at on every turn, as a native loop would
    // wake for it.
    TakeSessionEndSignals();
    if (timeoutMs == 0) return;
    State& state = TheState();
    if (state.idleHook) {
      // A copy, so the hook may replace itself.
      std::function<void()> hook = state.idleHook;
      hook();
      return;
    }
    if (timeoutMs < 0) {
      std::fprintf(stderr, "headless loop would wait forever\n");
      std::fflush(stderr);
      std::abort();
    }
    state.now += static_cast<uint64_t>(timeoutMs);
  }

  void Wake() override {}

  void CreateNative(Window& window) override {
    NativeRecord& record = TheState().natives[window.handle];
    if (window.menu) AddMenuItems(window.menu->items, &record.menuLayout);
    window.native = &record;
  }

  void DestroyNative(Window& window) override {
    TheState().natives.erase(window.handle);
    window.native = nullptr;
  }

  void ShowChanged(Window&) override {}

  void TextChanged(Window& window) override {
    if (auto* record = static_cast<NativeRecord*>(window.native)) record->scrolledToEnd = false;
  }

  void FontChanged(Window&) override {}
  void ImageChanged(Window&) override {}
  void EnabledChanged(Window&) override {}
  void FocusChanged(Window*) override {}

  void ScrollTextToEnd(Window& edit) override {
    if (auto* record = static_cast<NativeRecord*>(edit.native)) record->scrolledToEnd = true;
  }

  void AccessibilityChanged(Window&) override {}
  void Present(Window&, const RECT&) override {}

  void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override {
    State& state = TheState();
    testing::MessageBoxRecord record{request.owner, MessageBoxTextAsPassed(), request.caption, request.type,
                                     request.owner == nullptr || AcceptsInput(request.owner)};
    state.boxes.push_back(record);
    if (state.boxAnswers.empty()) Fail("no answer for the message box \"" + record.text + "\"");
    auto answer = std::move(state.boxAnswers.front());
    state.boxAnswers.pop_front();
    done(answer(record));
  }

  // Every box and dialog is answered before Show returns, so none is ever
  // left up for the core to take down.
  void CloseModal() override {}

  void ShowSaveDialog(const SaveDialogRequest& request,
                      std::function<void(std::optional<SaveDialogResult>)> done) override {
    State& state = TheState();
    testing::SaveDialogRecord record{request.owner, request.filters, request.filterIndex,
                                     request.initialPath};
    state.dialogs.push_back(record);
    if (state.dialogAnswers.empty())
      Fail("no answer for the Save As dialog at \"" + record.initialPath + "\"");
    auto answer = std::move(state.dialogAnswers.front());
    state.dialogAnswers.pop_front();
    std::optional<testing::SaveDialogAnswer> chosen = answer(record);
    if (!chosen) {
      done(std::nullopt);
      return;
    }
    done(SaveDialogResult{chosen->path, chosen->filterIndex});
  }
};

}  // namespace

State& TheState() {
  static State& state = *new State;
  return state;
}

}  // namespace platform::headless

namespace platform {

WindowBackend& TheWindowBackend() {
  static headless::HeadlessBackend& backend = *new headless::HeadlessBackend;
  return backend;
}

}  // namespace platform
