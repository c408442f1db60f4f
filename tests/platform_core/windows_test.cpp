// Classes, windows and the built-in controls: registration, the shape of a
// top-level window, the close chain and destruction, showing and painting.
#include <ostream>
#include <string>

#include "platform/accessibility.h"
#include "platform/core/object_records.h"
#include "tests/platform_core/core_fixture.h"

namespace core_test {
namespace {

using WindowsTest = CoreTest;

// The sizes tried are zero, eight bytes short and four bytes over, so the size must match exactly.
// The same name registers straight afterwards, which shows that a refused call has not claimed it.
TEST_F(WindowsTest, RegisterChecksTheRecordSizeAndTakesEachNameOnce) {
  WNDCLASSEXA wc{};
  wc.lpfnWndProc = NoteProc;
  wc.lpszClassName = "SizeChecked";
  for (UINT size : {0u, UINT{sizeof(WNDCLASSEXA) - 8}, UINT{sizeof(WNDCLASSEXA) + 4}}) {
    wc.cbSize = size;
    EXPECT_EQ(RegisterClassExA(&wc), 0) << size;
  }
  wc.cbSize = sizeof wc;
  EXPECT_NE(RegisterClassExA(&wc), 0);
  // Only the case differs from the name just taken, and that must still collide. The last error is
  // cleared first so that the code read afterwards can only come from this call.
  wc.lpszClassName = "SIZECHECKED";
  SetLastError(0);
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_CLASS_ALREADY_EXISTS});

  // Names are found without regard to case, the built-in controls too.
  HWND top = TopLevel("coretestWINDOW");
  ASSERT_NE(top, nullptr);
  HWND button = Child(top, 3, "BUTTON");
  // The window was asked for as "BUTTON" but reports its class in lower case, so code that
  // compares class names must not expect the caller's spelling back.
  EXPECT_EQ(t::ClassOf(button), "button");
  EXPECT_EQ(platform::WindowFromHandle(button)->kind, platform::ControlKind::Button);
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", nullptr, WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_CLASS_DOES_NOT_EXIST});
}

// Expected geometry for one class. The test compares just the right and bottom of client, since a
// client rectangle starts at 0,0 by definition; clientAt is where that corner falls once the
// frame, caption and any menu bar are counted.
struct ShapeCase {
  const char* className;
  bool menu;
  RECT client;     // GetClientRect
  POINT clientAt;  // the client origin on the whole-window surface
};

// Test names and gtest's listing show the case, not the struct's bytes.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.className; }

class WindowShapeTest : public CoreTest, public ::testing::WithParamInterface<ShapeCase> {};

// Both classes open at the same outer size, 325 by 140, so a difference in client height comes
// from the menu bar alone: 115 - 96 = 19 rows.
TEST_P(WindowShapeTest, ClientAreaLiesInsideTheFrameCaptionAndMenuBar) {
  const ShapeCase& c = GetParam();
  HWND window = TopLevel(c.className);
  RECT outer{}, client{};
  ASSERT_TRUE(GetWindowRect(window, &outer));
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(outer.right - outer.left, 325);
  EXPECT_EQ(outer.bottom - outer.top, 140);
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.top, 0);
  EXPECT_EQ(client.right, c.client.right);
  EXPECT_EQ(client.bottom, c.client.bottom);
  EXPECT_EQ(platform::WindowFromHandle(window)->menu != nullptr, c.menu);

  // A client DC's origin is the client area's corner on the surface, which
  // starts out in the class background.
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // FillRect leaves out the right and bottom edges, so this rectangle covers the single pixel at
  // 0,0.
  const RECT corner{0, 0, 1, 1};
  FillRect(dc, &corner, red);
  EndPaint(window, &paint);
  EXPECT_EQ(t::SurfacePixel(window, c.clientAt.x, c.clientAt.y), RGB(255, 0, 0));
  // The pixels just left of and just above the red one must still be background. Together the
  // three checks pin the origin exactly; a fill that was shifted or too large would fail one of
  // them.
  EXPECT_EQ(t::SurfacePixel(window, c.clientAt.x - 1, c.clientAt.y), RGB(212, 208, 200));
  EXPECT_EQ(t::SurfacePixel(window, c.clientAt.x, c.clientAt.y - 1), RGB(212, 208, 200));
}

// The numbers add up as follows. Across, 325 - 319 leaves 6, a frame of 3 on either side. Down,
// without a menu, 140 - 115 leaves 25, which is 22 above the client area and 3 below; with a menu,
// 140 - 96 leaves 44, which is 41 above and 3 below.
INSTANTIATE_TEST_SUITE_P(Shapes, WindowShapeTest,
                         ::testing::Values(ShapeCase{kMenuClass, true, {0, 0, 319, 96}, {3, 41}},
                                           ShapeCase{kPlainClass, false, {0, 0, 319, 115}, {3, 22}}),
                         [](const auto& info) { return std::string(info.param.className); });

// The layout is flat: a popup's heading comes first with id 0 and its items follow it. A separator
// is "-" and has id 0 as well, so an id of 0 does not by itself mean a heading.
TEST_F(WindowsTest, ClassMenuIsBuiltFromTheResource) {
  HWND window = TopLevel(kMenuClass);
  const std::vector<std::pair<std::string, UINT>> expected{{"&File", 0},
                                                           {"Specify &FileName", 1},
                                                           {"&Start recording", 2},
                                                           {"-", 0},
                                                           {"E&xit", 3},
                                                           {"&Help", 0},
                                                           {"&How to use", 4},
                                                           {"&About", 5}};
  EXPECT_EQ(t::MenuLayout(window), expected);
  EXPECT_TRUE(t::MenuLayout(TopLevel()).empty());
}

struct CloseCase {
  const char* name;
  bool closeHandled;  // the procedure answers WM_CLOSE itself
  bool destroyed;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseChainTest : public CoreTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseChainTest, CloseBoxGoesThroughCloseToDestroy) {
  HWND top = TopLevel();
  HWND child = Child(top, 1);
  // Messages left over from creation are delivered before the log is cleared, so that what is
  // recorded afterwards belongs to the close alone.
  ASSERT_TRUE(t::DispatchPending());
  if (GetParam().closeHandled) {
    // An answer from the handler takes the place of the default handling, while nullopt lets the
    // message go on to it. Answering WM_CLOSE with 0 therefore ends the chain before anything is
    // destroyed.
    g_handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_CLOSE) return 0;
      return std::nullopt;
    };
  }
  g_seen.clear();
  t::PressCloseBox(top);
  ASSERT_TRUE(t::DispatchPending());

  // These two are expected in both cases, because a message is logged even when the handler
  // answers it. The third field is the message's WPARAM, here the system command.
  std::vector<Seen> expected{{top, WM_SYSCOMMAND, SC_CLOSE}, {top, WM_CLOSE, 0}};
  if (GetParam().destroyed) {
    // Destroyed down the tree, then finished up it.
    expected.insert(
        expected.end(),
        {{top, WM_DESTROY, 0}, {child, WM_DESTROY, 0}, {child, WM_NCDESTROY, 0}, {top, WM_NCDESTROY, 0}});
  }
  EXPECT_EQ(SeenOf({WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}), expected);
  // IsWindow returns a BOOL, for which any nonzero value means true, so it is turned into a bool
  // before being compared with one.
  EXPECT_EQ(IsWindow(top) != FALSE, !GetParam().destroyed);
  EXPECT_EQ(IsWindow(child) != FALSE, !GetParam().destroyed);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseChainTest,
                         ::testing::Values(CloseCase{"DefaultDestroys", false, true},
                                           CloseCase{"ProcedureKeepsTheWindow", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTest, DestroyFromInsideItsOwnDestroyIsHarmless) {
  HWND top = TopLevel();
  HWND child = Child(top, 1);
  SetFocus(child);
  // The handler runs for the parent and again for the child, and both times it destroys the window
  // being destroyed and the top one. These nested calls must report success without starting a
  // second round of messages.
  g_handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_DESTROY) {
      EXPECT_TRUE(DestroyWindow(hwnd));
      EXPECT_TRUE(DestroyWindow(top));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(DestroyWindow(top));
  // Four nested calls were made, two from each run of the handler, yet each window has seen
  // WM_DESTROY once.
  EXPECT_EQ(SeenOf({WM_DESTROY}), (std::vector<Seen>{{top, WM_DESTROY, 0}, {child, WM_DESTROY, 0}}));
  // The focus was on the child, so it must be gone along with that window. Once destruction is
  // complete the handle is no longer known, and DestroyWindow fails where the nested calls
  // succeeded.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(DestroyWindow(top));
}

TEST_F(WindowsTest, CreateAnsweredWithMinusOneDestroysAndFails) {
  g_handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CREATE) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(
      CreateWindowExA(0, kPlainClass, "x", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  // The count rules out any further message: creation gets as far as WM_CREATE and then goes
  // straight to the two destruction messages. As the caller received null, the log is the only
  // source of the dead window's handle.
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[0].message, UINT{WM_NCCREATE});
  EXPECT_EQ(g_seen[1].message, UINT{WM_CREATE});
  EXPECT_EQ(g_seen[2].message, UINT{WM_DESTROY});
  EXPECT_EQ(g_seen[3].message, UINT{WM_NCDESTROY});
  EXPECT_FALSE(IsWindow(g_seen[0].hwnd));
}

TEST_F(WindowsTest, ControlsKeepTextImageFontAndFocus) {
  HWND top = TopLevel();
  HWND edit = Child(top, 8, "edit");
  HWND button = Child(top, 2, "button");
  EXPECT_EQ(GetDlgItem(top, 2), button);
  EXPECT_EQ(GetParent(edit), top);

  ASSERT_TRUE(SetWindowTextA(edit, "/tmp/some/path.wav"));
  EXPECT_EQ(GetWindowTextLengthA(edit), 18);
  char text[8];
  // The buffer holds 8 bytes, so 7 of the 18 characters are copied and the last byte is the
  // terminator. The count returned leaves the terminator out.
  EXPECT_EQ(GetWindowTextA(edit, text, sizeof text), 7);
  EXPECT_STREQ(text, "/tmp/so");
  // Typing here replaces the old text. Had it been appended, the buffer would have been filled
  // again and the count would be 7, not 5.
  t::TypeText(edit, "typed");
  EXPECT_EQ(GetWindowTextA(edit, text, sizeof text), 5);
  EXPECT_FALSE(t::EditScrolledToEnd(edit));
  SendMessageA(edit, WM_KEYDOWN, VK_END, 0);
  EXPECT_TRUE(t::EditScrolledToEnd(edit));
  // Setting new text takes the edit back from its end, so a caller that wants the tail visible
  // must send VK_END after every change.
  SetWindowTextA(edit, "new");
  EXPECT_FALSE(t::EditScrolledToEnd(edit));

  const HICON first = reinterpret_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(9000), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  const HICON second = reinterpret_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(9001), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  // BM_SETIMAGE returns the image it replaces: none the first time, the first icon the second
  // time.
  EXPECT_EQ(SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(first)), 0);
  EXPECT_EQ(SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(second)),
            reinterpret_cast<LRESULT>(first));
  EXPECT_EQ(t::ImageOf(button), second);
  EXPECT_EQ(SendMessageA(button, BM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(second));

  HFONT font = CreateFontA(8, 6, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(t::FontOf(edit), font);
  EXPECT_EQ(SendMessageA(edit, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));

  // Focus moves with a kill and a set, each naming the other window.
  HWND child = Child(top, 5);
  SetFocus(child);
  g_seen.clear();
  EXPECT_EQ(SetFocus(top), child);
  EXPECT_EQ(SeenOf({WM_KILLFOCUS, WM_SETFOCUS}),
            (std::vector<Seen>{{child, WM_KILLFOCUS, reinterpret_cast<WPARAM>(top)},
                               {top, WM_SETFOCUS, reinterpret_cast<WPARAM>(child)}}));
  EXPECT_EQ(GetFocus(), top);
}

TEST_F(WindowsTest, AccessibleMarksGoOnlyWhereTheyFit) {
  HWND top = TopLevel();
  HWND value = Child(top, 0, "static");
  HWND label = Child(top, 0, "static");
  HWND edit = Child(top, 8, "edit");
  HWND gone = Child(top, 0, "static");
  // From here on this handle is stale and stands for a window that no longer exists.
  DestroyWindow(gone);

  SetLastError(0);
  EXPECT_FALSE(platform::SetAccessibleName(gone, "Lost"));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_WINDOW_HANDLE});
  EXPECT_TRUE(platform::SetAccessibleName(edit, "Output file"));
  EXPECT_EQ(platform::WindowFromHandle(edit)->accessibleName, "Output file");

  // A status line is a static, labelled by another static.
  const struct {
    HWND value;
    HWND label;
    bool marked;
  } cases[] = {
      {value, edit, false}, {edit, label, false}, {value, value, false},
      {gone, label, false}, {value, gone, false}, {value, label, true},
  };
  // The five refusals run before the one pairing that fits, so a refusal that stored something
  // would not be hidden by an earlier success. A stale handle counts here as a bad parameter,
  // unlike in SetAccessibleName, which reports an invalid window handle.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(platform::MarkStatusLine(c.value, c.label), c.marked ? TRUE : FALSE);
    if (!c.marked) {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }
  }
  EXPECT_EQ(platform::WindowFromHandle(value)->statusLabel, label);
  EXPECT_EQ(platform::WindowFromHandle(edit)->statusLabel, nullptr);
}

TEST_F(WindowsTest, ShowingPaintsLaterAndUpdateWindowPaintsNow) {
  HWND window = TopLevel(kPlainClass, WS_OVERLAPPED | WS_SYSMENU);
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_TRUE(SeenOf({WM_PAINT}).empty());

  // ShowWindow returns whether the window was visible before, so the first call gives FALSE. The
  // restore further down gives TRUE, because a minimized window still counts as visible.
  EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));
  EXPECT_TRUE(t::HasUpdateRegion(window));
  EXPECT_TRUE(SeenOf({WM_PAINT}).empty());
  ASSERT_TRUE(UpdateWindow(window));
  EXPECT_EQ(SeenOf({WM_PAINT}).size(), 1u);
  EXPECT_FALSE(t::HasUpdateRegion(window));
  // UpdateWindow has already cleared the update region, so the loop finds nothing to paint and the
  // count stays at 1.
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_EQ(SeenOf({WM_PAINT}).size(), 1u);

  // Minimized, a window waits with its paint until it is restored.
  ShowWindow(window, SW_MINIMIZE);
  InvalidateRect(window, nullptr, TRUE);
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_EQ(SeenOf({WM_PAINT}).size(), 1u);
  EXPECT_TRUE(ShowWindow(window, SW_RESTORE));
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_EQ(SeenOf({WM_PAINT}).size(), 2u);

  // BeginPaint validates even when nothing was invalid, and reports what was.
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
  EXPECT_EQ(paint.rcPaint.right - paint.rcPaint.left, 0);
  // The area comes back through rcPaint as it was invalidated, left 5 and bottom 30, and the
  // BeginPaint that reports it also clears it.
  const RECT part{5, 6, 20, 30};
  InvalidateRect(window, &part, FALSE);
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
  EXPECT_EQ(paint.rcPaint.left, part.left);
  EXPECT_EQ(paint.rcPaint.bottom, part.bottom);
  EXPECT_FALSE(t::HasUpdateRegion(window));
}

}  // namespace
}  // namespace core_test
