// The message queue: retrieval order, timers, filters, destroyed targets and
// input that a window cannot take.
#include <algorithm>
#include <vector>

#include "platform/core/window_backend.h"
#include "tests/platform_core/core_fixture.h"

namespace core_test {
namespace {

constexpr UINT kFirst = WM_USER + 1;
constexpr UINT kSecond = WM_USER + 2;

using QueueTest = CoreTest;

// Takes everything ready now, dispatching all but WM_QUIT, and returns the
// message numbers in the order they came.
std::vector<UINT> Drain() {
  std::vector<UINT> order;
  MSG msg;
  // Ends when nothing is ready. The clock does not move here, so a timer that has been taken does
  // not come due again.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    // Dispatching matters for WM_PAINT: it stays due until the window is validated, so merely
    // taking it would keep this loop going. WM_QUIT belongs to no window and is only noted.
    if (msg.message != WM_QUIT) DispatchMessageA(&msg);
  }
  return order;
}

TEST_F(QueueTest, PostedThenQuitThenInputThenPaintThenTimers) {
  HWND window = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  // From here on one message of each kind is made ready, mostly against the expected order, so the
  // result shows the ranking and not the order of the calls.
  ASSERT_NE(SetTimer(window, 1, 10, nullptr), 0u);
  t::AdvanceClock(10);
  InvalidateRect(window, nullptr, FALSE);
  t::ChooseMenuItem(window, 5);
  PostMessageA(window, kFirst, 0, 0);
  PostQuitMessage(3);
  PostMessageA(window, kSecond, 0, 0);

  // kSecond was posted after the quit and still comes ahead of it, while the menu choice was made
  // before the quit and comes after it.
  EXPECT_EQ(Drain(), (std::vector<UINT>{kFirst, kSecond, WM_QUIT, WM_COMMAND, WM_PAINT, WM_TIMER}));
  // The paint was validated and the timer counts on from its retrieval.
  EXPECT_EQ(Drain(), std::vector<UINT>{});
}

TEST_F(QueueTest, QuitWaitsForPostedMessagesButNotForInput) {
  HWND window = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  t::ChooseMenuItem(window, 5);
  PostQuitMessage(7);
  PostMessageA(window, kFirst, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kFirst);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT{WM_QUIT});
  EXPECT_EQ(msg.wParam, 7u);
  // The quit was handed out once and is gone; GetMessageA now returns the input as if nothing had
  // happened.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, UINT{WM_COMMAND});
}

TEST_F(QueueTest, LateTimerFiresOnceAndCountsOnFromWhenItWasTaken) {
  HWND window = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  SetTimer(window, 7, 20, nullptr);
  t::AdvanceClock(95);  // more than four periods late
  ASSERT_TRUE(t::DispatchPending());
  // Four full periods of 20 fit into 95, but missed ticks are not made up for.
  EXPECT_EQ(SeenOf({WM_TIMER}), (std::vector<Seen>{{window, WM_TIMER, 7}}));

  g_seen.clear();
  // The next tick is due 20 after the last one was taken, not at the next multiple of 20 since the
  // start: nothing after 19, one tick after one more.
  ASSERT_TRUE(t::RunFor(19));
  EXPECT_TRUE(SeenOf({WM_TIMER}).empty());
  ASSERT_TRUE(t::RunFor(1));
  EXPECT_EQ(SeenOf({WM_TIMER}).size(), 1u);
}

TEST_F(QueueTest, TimersAreReplacedKilledAndKeptToTheMinimumPeriod) {
  HWND window = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_NE(SetTimer(window, 0, 1, nullptr), 0u);  // id 0 still answers nonzero
  SetTimer(window, 4, 30, nullptr);
  // If the first setting had lived on, a period of 30 would add three ticks within 100.
  SetTimer(window, 4, 50, nullptr);  // the same timer, new period
  ASSERT_TRUE(t::RunFor(100));
  const std::vector<Seen> ticks = SeenOf({WM_TIMER});
  // The period of 1 is raised to 10, which makes 10 ticks in 100; timer 4 makes 2 with its period
  // of 50.
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), Seen{window, WM_TIMER, 0}), 10);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), Seen{window, WM_TIMER, 4}), 2);

  EXPECT_TRUE(KillTimer(window, 4));
  // The second call finds nothing to remove and says so.
  EXPECT_FALSE(KillTimer(window, 4));
  EXPECT_TRUE(KillTimer(window, 0));
  g_seen.clear();
  ASSERT_TRUE(t::RunFor(200));
  EXPECT_TRUE(SeenOf({WM_TIMER}).empty());
}

// Global because a timer routine gets no pointer to data of the test; each test that uses it must
// empty it first.
std::vector<std::pair<HWND, UINT_PTR>> g_timerCalls;
void CALLBACK NoteTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(message, UINT{WM_TIMER});
  g_timerCalls.emplace_back(hwnd, id);
}

TEST_F(QueueTest, TimerRoutineRunsInsteadOfTheWindowProcedure) {
  g_timerCalls.clear();
  HWND window = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  SetTimer(window, 2, 10, NoteTimer);
  // Without a window the id passed in does not count: the return value is the id that the routine
  // later receives.
  const UINT_PTR threadTimer = SetTimer(nullptr, 0, 15, NoteTimer);
  ASSERT_NE(threadTimer, 0u);
  ASSERT_TRUE(t::RunFor(15));
  // Within 15 the window's timer fires at 10 and the other at 15; the window's next tick would
  // come at 20.
  EXPECT_EQ(g_timerCalls, (std::vector<std::pair<HWND, UINT_PTR>>{{window, 2}, {nullptr, threadTimer}}));
  EXPECT_TRUE(SeenOf({WM_TIMER}).empty());
}

TEST_F(QueueTest, NothingReachesADestroyedWindow) {
  HWND parent = TopLevel();
  HWND child = Child(parent, 1);
  HWND other = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  // Posted messages, input, a timer and an invalid area are all outstanding for the two doomed
  // windows. The one message to the other window shows that the clearing does not go too far.
  PostMessageA(child, kFirst, 0, 0);
  PostMessageA(parent, kFirst, 0, 0);
  PostMessageA(other, kSecond, 0, 0);
  t::ChooseMenuItem(parent, 9);
  SetTimer(child, 1, 10, nullptr);
  InvalidateRect(parent, nullptr, FALSE);

  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // Reset first, so that the code read below must come from the failing PostMessageA.
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(child, kFirst, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_WINDOW_HANDLE});
  t::ChooseMenuItem(parent, 9);
  // Forgets the messages sent during the destruction itself, which are legitimate.
  g_seen.clear();
  // Far beyond the period of 10 of the child's timer, which would have shown up if it had outlived
  // its window.
  ASSERT_TRUE(t::RunFor(100));
  EXPECT_EQ(g_seen, (std::vector<Seen>{{other, kSecond, 0}}));

  // Handles are never handed out again.
  HWND next = TopLevel();
  EXPECT_NE(next, parent);
  EXPECT_NE(next, child);
}

TEST_F(QueueTest, PeekFiltersByWindowTreeAndRangeAndNoRemoveLeavesTheQueue) {
  HWND top = TopLevel();
  HWND child = Child(top, 1);
  HWND other = TopLevel();
  ASSERT_TRUE(t::DispatchPending());
  PostMessageA(child, WM_USER + 1, 0, 0);
  PostMessageA(other, WM_USER + 2, 0, 0);
  // Posted to no window, so it belongs to the thread.
  PostMessageA(nullptr, WM_USER + 3, 0, 0);
  PostMessageA(top, WM_USER + 4, 0, 0);

  // As a filter, -1 asks for messages without a window only, whereas null asks for everything.
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
  // A range of 0 to 0 means no limit; otherwise both ends are included. With {top, +2 to +4} the
  // second message is passed over as another window's and the third as the thread's, which leaves
  // the fourth.
  struct Case {
    HWND hwnd;
    UINT min, max;
    HWND expectedHwnd;  // null with 0: nothing
    UINT expected;
  } cases[] = {
      {nullptr, 0, 0, child, WM_USER + 1},
      {top, 0, 0, child, WM_USER + 1},  // a window's filter takes its children's messages
      {other, 0, 0, other, WM_USER + 2},
      {nullptr, WM_USER + 3, WM_USER + 4, nullptr, WM_USER + 3},
      {top, WM_USER + 2, WM_USER + 4, top, WM_USER + 4},
      {threadOnly, 0, 0, nullptr, WM_USER + 3},
      {other, WM_USER + 3, WM_USER + 9, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    MSG msg{};
    // Does not remove anything, so each case searches the same four messages.
    const bool found = PeekMessageA(&msg, c.hwnd, c.min, c.max, PM_NOREMOVE);
    ASSERT_EQ(found, c.expected != 0);
    if (!found) continue;
    EXPECT_EQ(msg.hwnd, c.expectedHwnd);
    EXPECT_EQ(msg.message, c.expected);
  }
  // All four are still there, in the order they were posted.
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4}));
}

TEST_F(QueueTest, SendMessageRunsTheProcedureAtOnceAndQueuesNothing) {
  HWND top = TopLevel();
  HWND child = Child(top, 1);
  ASSERT_TRUE(t::DispatchPending());
  // An empty result leaves the message to the fixture's ordinary handling. The call for the child
  // is nested inside the parent's handler, so the parent's result can be built from the child's.
  g_handler = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (hwnd == top && message == kFirst) return 100 + SendMessageA(child, kSecond, wParam, 0);
    if (hwnd == child && message == kSecond) return static_cast<LRESULT>(wParam * 2);
    return std::nullopt;
  };
  // The child returns 21 * 2 = 42, and the parent adds 100.
  EXPECT_EQ(SendMessageA(top, kFirst, 21, 0), 142);
  EXPECT_EQ(SeenOf({kFirst, kSecond}), (std::vector<Seen>{{top, kFirst, 21}, {child, kSecond, 21}}));
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // A handle that names no window yields 0 and runs no procedure.
  EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(0x1234), kFirst, 0, 0), 0);
}

TEST_F(QueueTest, InputIsCheckedAgainstTheTargetWhenItIsTaken) {
  HWND top = TopLevel();
  HWND child = Child(top, 1);
  ASSERT_TRUE(t::DispatchPending());

  // Disabled by the time it comes up: dropped for good, not held back.
  t::ChooseMenuItem(top, 1);
  // Input for the child depends on its parent too: disabling only the top-level window below drops
  // this one as well.
  platform::input::Post(child, kFirst, 1, 0);
  EnableWindow(top, FALSE);
  ASSERT_TRUE(t::DispatchPending());
  EnableWindow(top, TRUE);
  // The second round after enabling is the real check: input that had merely been held back would
  // appear now.
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_TRUE(SeenOf({WM_COMMAND, kFirst}).empty());

  // Posted messages are no input, and input waits for the window's state at
  // retrieval.
  EnableWindow(child, FALSE);
  // The child is disabled at this point: the posted message 2 arrives anyway, input 3 is dropped,
  // and input 4 goes to the parent, which is still enabled.
  PostMessageA(child, kFirst, 2, 0);
  platform::input::Post(child, kFirst, 3, 0);
  platform::input::Post(top, kFirst, 4, 0);
  ASSERT_TRUE(t::DispatchPending());
  // Posted while the child is disabled but taken after it has been enabled, so it arrives: the
  // state at posting time plays no part.
  platform::input::Post(child, kFirst, 5, 0);
  EnableWindow(child, TRUE);
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_EQ(SeenOf({kFirst}), (std::vector<Seen>{{child, kFirst, 2}, {top, kFirst, 4}, {child, kFirst, 5}}));
}

}  // namespace
}  // namespace core_test
