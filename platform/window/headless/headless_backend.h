// The headless backend's state, shared by the backend and the test calls
// that drive it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/window_backend.h"
#include "platform/testing.h"

namespace platform::headless {

// What the backend keeps for each window it mirrors.
struct NativeRecord {
  std::vector<std::pair<std::string, UINT>> menuLayout;
  bool scrolledToEnd = false;  // since the text last changed
};

struct State {
  uint64_t now = 0;
  std::function<void()> idleHook;
  std::deque<std::function<int(const testing::MessageBoxRecord&)>> boxAnswers;
  std::deque<std::function<std::optional<testing::SaveDialogAnswer>(const testing::SaveDialogRecord&)>>
      dialogAnswers;
  std::vector<testing::MessageBoxRecord> boxes;
  std::vector<testing::SaveDialogRecord> dialogs;
  std::map<HWND, NativeRecord> natives;
  bool quitTaken = false;  // by DispatchPending or RunFor, until the next Reset
};

State& TheState();

}  // namespace platform::headless
