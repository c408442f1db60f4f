// The core against a scripted window backend: what it asks of a backend and
// when. Each wait of the loop runs the next scripted event, so boxes are
// answered only after the core has served what was ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/reset_hooks.h"
#include "platform/core/window_backend.h"
#include "platform/win32.h"

namespace {

using platform::Window;

// Backend calls and window messages share this one log, so a comparison with it checks their order
// against each other as well as their presence.
std::vector<std::string> g_log;
// Each wait with a nonzero timeout takes one entry from the front and hands it that timeout. An
// event acts for the user or the clock while the core is inside the wait.
std::deque<std::function<void(int timeout)>> g_events;
// The clock the core reads through NowMs. It stands still unless an event moves it, so timer
// results do not depend on real time.
uint64_t g_now = 0;
// SetUp does not clear this count, so it covers the whole process and not a single test.
int g_opens = 0;
platform::MessageBoxRequest g_box;
// Kept after the box has gone, so that a test can also deliver an answer that comes too late.
std::function<void(int)> g_boxDone;
std::function<void(std::optional<platform::SaveDialogResult>)> g_dialogDone;

// Only the parent decides the name: two top-level windows, or two children, could not be told
// apart in the log.
std::string NameOf(const Window& window) { return window.parent == nullptr ? "top" : "child"; }

class ScriptedBackend final : public platform::WindowBackend {
 public:
  bool Open(std::string*) override {
    ++g_opens;
    return true;
  }
  uint64_t NowMs() override { return g_now; }
  COLORREF FaceColor() override { return RGB(212, 208, 200); }
  // A zero timeout is a mere poll: it is neither logged nor allowed to use up an event, so scripts
  // count real waits only.
  void Pump(int timeout) override {
    if (timeout == 0) return;
    g_log.push_back("wait " + std::to_string(timeout));
    // An unplanned wait fails the test, and the quit gives the loop under test a reason to end
    // instead of waiting again and again.
    if (g_events.empty()) {
      ADD_FAILURE() << "a wait that the test did not script";
      PostQuitMessage(99);
      return;
    }
    // Taken off the queue before it runs, so an event that leads to another wait finds its
    // successor at the front and not itself.
    auto event = std::move(g_events.front());
    g_events.pop_front();
    event(timeout);
  }
  // Nothing to interrupt: a wait here is a scripted event that runs on the caller's stack and
  // returns by itself.
  void Wake() override {}
  void CreateNative(Window& window) override { g_log.push_back("native " + NameOf(window)); }
  void DestroyNative(Window& window) override { g_log.push_back("gone " + NameOf(window)); }
  // The empty overrides leave no entry, so the exact log comparisons below do not depend on how
  // often the core calls them.
  void ShowChanged(Window&) override {}
  void TextChanged(Window& window) override { g_log.push_back("text " + NameOf(window)); }
  void FontChanged(Window&) override {}
  void ImageChanged(Window&) override {}
  void EnabledChanged(Window&) override {}
  void FocusChanged(Window*) override {}
  void ScrollTextToEnd(Window&) override {}
  void AccessibilityChanged(Window&) override {}
  // The rectangle is logged as left, top, right, bottom, so a change from (5, 6) up to but not
  // including (8, 9) reads "present top 5,6,8,9".
  void Present(Window& window, const RECT& r) override {
    g_log.push_back("present " + NameOf(window) + " " + std::to_string(r.left) + "," + std::to_string(r.top) +
                    "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
  }
  // Returns at once without an answer. The core has to keep its loop running until a later event
  // calls the stored callback, which is what lets the tests act while the box is up.
  void ShowMessageBox(const platform::MessageBoxRequest& request, std::function<void(int)> done) override {
    g_log.push_back("box");
    g_box = request;
    g_boxDone = std::move(done);
  }
  void ShowSaveDialog(const platform::SaveDialogRequest&,
                      std::function<void(std::optional<platform::SaveDialogResult>)> done) override {
    g_log.push_back("dialog");
    g_dialogDone = std::move(done);
  }
  void CloseModal() override { g_log.push_back("close modal"); }
};

// An event in which the wait runs its full length: "wait 30" at 1000 leaves the clock at 1030,
// where the timer is due. It suits limited waits only, since a timeout of -1 would set the clock
// back by one.
void Advance(int timeout) { g_now += static_cast<uint64_t>(timeout); }

// Null means the message is not logged. A message added here shows up in every exact log
// comparison of this file.
const char* MessageName(UINT message) {
  switch (message) {
    case WM_NCCREATE:
      return "nccreate";
    case WM_CREATE:
      return "create";
    case WM_DESTROY:
      return "destroy";
    case WM_NCDESTROY:
      return "ncdestroy";
    case WM_PAINT:
      return "paint";
    case WM_TIMER:
      return "timer";
    case WM_COMMAND:
      return "command";
    case WM_USER:
      return "user";
    case WM_USER + 1:
      return "user+1";
    default:
      return nullptr;
  }
}

// Logs before it acts, so a parent's "create" entry stands ahead of everything that creating its
// child adds.
LRESULT CALLBACK LogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const Window* window = platform::WindowFromHandle(hwnd);
  if (const char* name = MessageName(message)) {
    std::string entry = "msg " + NameOf(*window) + " " + name;
    // Whether the window would take input now, for messages that arrive
    // while a box may be up.
    if (message >= WM_TIMER) entry += IsWindowEnabled(hwnd) ? " enabled" : " disabled";
    // WM_COMMAND has a lower number than WM_TIMER, so its entry ends after the name, without the
    // enabled or disabled suffix.
    g_log.push_back(entry);
  }
  // The child uses the same class and comes back through this procedure; the test for a null
  // parent stops it from creating a child of its own. It is given no id, which is why the tests
  // find it with GetDlgItem(top, 0).
  if (message == WM_CREATE && window->parent == nullptr) {
    CreateWindowExA(0, "LoopTest", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd, nullptr, nullptr,
                    nullptr);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the log is cleared, so anything the hooks make the backend record does not
    // count towards the test.
    platform::RunResetHooks();
    g_log.clear();
    g_events.clear();
    g_now = 1000;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LogProc;
    wc.lpszClassName = "LoopTest";
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }
  void TearDown() override { platform::RunResetHooks(); }

  // A shown top-level window with one child, its first paint served.
  HWND ShownWindow() {
    HWND top = CreateWindowExA(0, "LoopTest", "top", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    // Serves what creation and showing left behind; otherwise those messages would mix with the
    // ones a test expects. The log is cleared only after that.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    g_log.clear();
    return top;
  }

  // Leaves out waits, presents and modal calls, for tests that care only about what the window
  // procedure received.
  static std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const std::string& entry : g_log) {
      if (entry.rfind("msg ", 0) == 0) messages.push_back(entry);
    }
    return messages;
  }
};

TEST_F(LoopTest, WindowsAreMirroredBeforeTheirHandlersRunAndGoAfterThem) {
  HWND top = CreateWindowExA(0, "LoopTest", "top", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(g_opens, 1);
  // The child's three entries follow "msg top create" because it is created inside that handler.
  // For both windows the native side exists before the first message arrives.
  EXPECT_EQ(g_log, (std::vector<std::string>{"native top", "msg top nccreate", "msg top create",
                                             "native child", "msg child nccreate", "msg child create"}));

  // What the user typed is not handed back to the backend; what the program
  // sets is.
  HWND child = GetDlgItem(top, 0);
  g_log.clear();
  platform::input::TextEdited(child, "typed");
  char text[16];
  GetWindowTextA(child, text, sizeof text);
  EXPECT_STREQ(text, "typed");
  SetWindowTextA(child, "set");
  EXPECT_EQ(g_log, std::vector<std::string>{"text child"});

  g_log.clear();
  ASSERT_TRUE(DestroyWindow(top));
  // The parent hears of its destruction first and finishes last, with the child's two messages in
  // between. The native windows go only after the last handler has run, child before parent.
  EXPECT_EQ(g_log, (std::vector<std::string>{"msg top destroy", "msg child destroy", "msg child ncdestroy",
                                             "msg top ncdestroy", "gone child", "gone top"}));
}

TEST_F(LoopTest, WaitComesAfterPresentingChangesAndLastsUntilTheNextTimer) {
  HWND top = ShownWindow();
  HDC dc = GetWindowDC(top);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT rect{5, 6, 8, 9};
  FillRect(dc, &rect, red);
  // Set at 1000, so it is due at 1030 and the first wait may last 30.
  SetTimer(top, 1, 30, nullptr);

  g_events.push_back(Advance);
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, UINT{WM_TIMER});
  // The fill is presented before the loop goes to sleep; in the opposite order the change would
  // stay off the screen for the length of the wait.
  EXPECT_EQ(g_log, (std::vector<std::string>{"present top 5,6,8,9", "wait 30"}));

  // Unchanged pixels are not presented again; input ends a wait early.
  g_log.clear();
  FillRect(dc, &rect, red);
  // This event leaves the clock alone. The timer was last taken at 1030 and is next due at 1060,
  // so the wait is again given 30 although input ends it at once.
  g_events.push_back([&](int) { platform::input::Post(top, WM_COMMAND, 7, 0); });
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, UINT{WM_COMMAND});
  EXPECT_EQ(g_log, std::vector<std::string>{"wait 30"});

  // With no timer the wait has no limit.
  KillTimer(top, 1);
  g_log.clear();
  g_events.push_back([](int) { PostQuitMessage(0); });
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"wait -1"});
}

TEST_F(LoopTest, BoxServesTheQueueUntilItIsAnswered) {
  HWND top = ShownWindow();
  HWND child = GetDlgItem(top, 0);
  SetTimer(top, 1, 20, nullptr);
  // Already in the queue when the box opens, so it has to be served under the box before the first
  // wait.
  PostMessageA(top, WM_USER, 0, 0);
  // The three posts differ in kind: the posted message is served, while both inputs are dropped
  // because the top-level window is disabled, which also shuts off its child.
  g_events.push_back([&](int) {
    PostMessageA(top, WM_USER + 1, 0, 0);
    platform::input::Post(top, WM_COMMAND, 9, 0);
    platform::input::Post(child, WM_COMMAND, 9, 0);
  });
  // Lets the 20 of the timer pass, so the timer message arrives while the box is still unanswered.
  g_events.push_back(Advance);
  g_events.push_back([](int) { g_boxDone(IDNO); });

  EXPECT_EQ(MessageBoxA(child, "one\n\rtwo\r\nthree", "Close", MB_YESNO | MB_ICONWARNING), IDNO);
  // Both "\n\r" and "\r\n" reach the backend as a single line break.
  EXPECT_EQ(g_box.text, "one\ntwo\nthree");
  EXPECT_EQ(g_box.caption, "Close");
  EXPECT_EQ(g_box.owner, child);
  // The box was opened over the child, yet it is the top-level window that reports itself
  // disabled.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"msg top user disabled", "msg top user+1 disabled",
                                                  "msg top timer disabled"}));
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(IsWindowEnabled(top));
}

// A dialog that the window system runs with a loop of its own, inside a
// wait: the backend serves the queue from there, and the quit stays for the
// core's loop.
TEST_F(LoopTest, LoopOfTheWindowSystemInsideAWaitServesTheQueueAndLeavesTheQuit) {
  HWND top = ShownWindow();
  bool workBefore = true, workAfter = true;
  std::vector<std::string> served;
  // Runs inside the wait of GetMessageA below, in the place where a foreign loop would be running.
  g_events.push_back([&](int) {
    workBefore = platform::ForeignLoopHasWork();
    PostMessageA(top, WM_USER, 0, 0);
    PostMessageA(top, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    EXPECT_TRUE(platform::ForeignLoopHasWork());
    platform::ServeFromForeignLoop();
    // Copied here, before GetMessageA goes on, to prove that the foreign loop served the messages
    // and not the core's own loop.
    served = Messages();
    workAfter = platform::ForeignLoopHasWork();
  });
  MSG msg;
  // The quit comes out here with its exit code, although the foreign loop had been serving the
  // queue before.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(workBefore);
  EXPECT_EQ(served, (std::vector<std::string>{"msg top user enabled", "msg top user+1 enabled"}));
  EXPECT_FALSE(workAfter) << "only the quit was left, which is not the toolkit loop's to take";
}

// A box type with the answer its caller gets when a quit ends the box instead of a button.
struct QuitCase {
  const char* name;
  UINT type;
  int answer;
};

// Found by GoogleTest through its argument type; failures then show the case name and not the raw
// bytes of the struct.
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitInBoxTest : public LoopTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitInBoxTest, QuitTakesTheBoxDownAsCancelledAndIsPostedAgain) {
  HWND top = ShownWindow();
  g_events.push_back([](int) { PostQuitMessage(4); });
  g_log.clear();
  // The quit arrives in the only scripted wait, so the call must return from there; another wait
  // would fail the test.
  EXPECT_EQ(MessageBoxA(top, "text", "caption", GetParam().type), GetParam().answer);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "close modal"), 1);
  EXPECT_TRUE(IsWindowEnabled(top));
  // The box's own answer, should it still come, changes nothing.
  g_boxDone(IDYES);
  MSG msg;
  // The box took the quit in order to close, so it must post it again with the same code, or the
  // program's main loop would never hear of it.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 4u);
}

// An MB_OK box ends with IDCANCEL although it shows no such button, and a yes/no box ends with
// IDNO.
INSTANTIATE_TEST_SUITE_P(Types, QuitInBoxTest,
                         ::testing::Values(QuitCase{"Ok", MB_OK, IDCANCEL},
                                           QuitCase{"OkInformation", MB_OK | MB_ICONINFORMATION, IDCANCEL},
                                           QuitCase{"YesNoWarning", MB_YESNO | MB_ICONWARNING, IDNO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopTest, SaveDialogAnsweredFromTheLoopFillsTheRecordAndQuitCancelsIt) {
  HWND top = ShownWindow();
  char path[64] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = top;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  // The answer comes from inside a wait, so GetSaveFileNameA must still be running its loop, with
  // the owner disabled.
  g_events.push_back([&](int) {
    EXPECT_FALSE(IsWindowEnabled(top));
    g_dialogDone(platform::SaveDialogResult{"/x/y.wav", 1});
  });
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(path, "/x/y.wav");

  g_events.push_back([](int) { PostQuitMessage(2); });
  g_log.clear();
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "close modal"), 1);
  // A quit looks like a cancel by the user: a false return with no extended error, and the path of
  // the first call stays in the buffer.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(path, "/x/y.wav");
  EXPECT_TRUE(IsWindowEnabled(top));
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 2u);
}

}  // namespace

namespace platform {
// The core's access point to its backend, defined here so that it gets the scripted one. The
// object is created on the first call and stays the same for all tests, which is why its state
// lives in globals that SetUp can clear.
WindowBackend& TheWindowBackend() {
  static ScriptedBackend backend;
  return backend;
}
}  // namespace platform
