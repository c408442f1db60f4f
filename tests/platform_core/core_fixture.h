// Windows of a test class that write down every message they are handed, on
// the headless window system.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"

namespace core_test {

namespace t = platform::testing;

// One message as the window procedure got it, without its lParam. The defaulted comparison lets a
// test compare whole vectors of these.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  bool operator==(const Seen&) const = default;
};

// Shared by the windows of both test classes, in order of arrival.
inline std::vector<Seen> g_seen;
// What a message does instead of the default; nullopt passes it on.
inline std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_handler;

// The message is noted before the handler or the default runs, so messages sent from inside them
// come later in g_seen than the one that caused them.
inline LRESULT CALLBACK NoteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back({hwnd, message, wParam});
  if (g_handler) {
    if (std::optional<LRESULT> result = g_handler(hwnd, message, wParam, lParam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline constexpr char kPlainClass[] = "CoreTestWindow";
inline constexpr char kMenuClass[] = "CoreTestMenuWindow";

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before the clear, so nothing noted during it can leak into the test.
    t::Reset();
    g_seen.clear();
    g_handler = nullptr;
    ASSERT_NE(Register(kPlainClass, nullptr), 0);
    ASSERT_NE(Register(kMenuClass, "FirstMenu"), 0);
  }

  void TearDown() override {
    // The handler may hold references to locals of the test body, which are gone by now, so it is
    // dropped before Reset can cause another message.
    g_handler = nullptr;
    t::Reset();
  }

  static ATOM Register(const char* name, const char* menu) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NoteProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    // Win32 takes a system colour plus one in place of a brush handle, so that colour 0 differs
    // from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszMenuName = menu;
    wc.lpszClassName = name;
    return RegisterClassExA(&wc);
  }

  static HWND TopLevel(const char* className = kPlainClass,
                       DWORD style = WS_OVERLAPPED | WS_SYSMENU | WS_VISIBLE) {
    HWND hwnd = CreateWindowExA(0, className, "test", style, 0, 0, 325, 140, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and null
    // goes back to the test.
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }

  static HWND Child(HWND parent, int id, const char* className = kPlainClass) {
    HWND hwnd = CreateWindowExA(0, className, nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr),
                                nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }

  // The messages of these kinds that the test windows were handed, in order.
  static std::vector<Seen> SeenOf(const std::set<UINT>& kinds) {
    std::vector<Seen> picked;
    for (const Seen& seen : g_seen) {
      if (kinds.count(seen.message) != 0) picked.push_back(seen);
    }
    return picked;
  }
};

}  // namespace core_test
