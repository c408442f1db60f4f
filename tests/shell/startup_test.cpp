// Start-up: what the main routine and the creation handler leave behind, and
// the whole main routine run as a user would run it.
#include <array>

#include "platform/core/object_records.h"
#include "resources/resource.h"
#include "shell/controls.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

using StartupTest = ShellTest;

// What one child window must look like. The rect holds edges and not sizes: {15, 50, 40, 75} is a
// button 25 wide and 25 high.
struct ExpectedControl {
  const char* className;
  DWORD exStyle;
  DWORD style;
  RECT rect;
  int id;
  const char* text;
};

TEST_F(StartupTest, CreatesTheSevenControlsInOrderAsLaidOut) {
  StartProgram();
  constexpr DWORD kText = WS_CHILD | WS_VISIBLE | SS_WORDELLIPSIS;
  constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | BS_ICON;
  const std::array<ExpectedControl, 7> expected{{
      {"static", 0, kText, {110, 55, 143, 66}, 0, "Status:"},
      {"static", 0, kText, {147, 55, 197, 69}, 0, "Idle"},
      {"edit",
       WS_EX_CLIENTEDGE,
       WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
       {10, 15, 282, 40},
       IDC_PATH_EDIT,
       ""},
      {"button", 0, kButton, {15, 50, 40, 75}, IDC_STOP, "Stop"},
      {"button", 0, kButton, {45, 50, 70, 75}, IDC_PAUSE, "Pause"},
      {"button", 0, kButton, {75, 50, 100, 75}, IDC_RECORD, "Record"},
      {"button", 0, kButton, {285, 15, 308, 38}, IDC_CHOOSE_FILE, "Choose file"},
  }};
  const std::vector<HWND> children = t::Children(g_app.mainWindow);
  // The loop below indexes children by the expected count, so a missing control has to stop the
  // test here.
  ASSERT_EQ(children.size(), expected.size());
  // Must stay in the same order as the expected table, since entry i of both describes the same
  // control. This ties each handle in g_app to its place among the children, so two swapped
  // handles fail even when all seven windows exist.
  const std::array<HWND, 7> kept{g_app.statusLabel,     g_app.statusValue, g_app.pathEdit,
                                 g_app.stopButton,      g_app.pauseButton, g_app.recordButton,
                                 g_app.chooseFileButton};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(children[i], kept[i]);
    const platform::Window* control = platform::WindowFromHandle(children[i]);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(t::ClassOf(children[i]), expected[i].className);
    EXPECT_EQ(control->exStyle, expected[i].exStyle);
    EXPECT_EQ(control->style, expected[i].style);
    EXPECT_EQ(control->rect.left, expected[i].rect.left);
    EXPECT_EQ(control->rect.top, expected[i].rect.top);
    EXPECT_EQ(control->rect.right, expected[i].rect.right);
    EXPECT_EQ(control->rect.bottom, expected[i].rect.bottom);
    EXPECT_EQ(control->id, expected[i].id);
    EXPECT_EQ(TextOf(children[i]), expected[i].text);
  }
  // What a screen reader is told beyond the texts.
  EXPECT_EQ(platform::WindowFromHandle(g_app.pathEdit)->accessibleName, "Output file");
  // The value is tied to the label that names it, and the label itself points at nothing.
  EXPECT_EQ(platform::WindowFromHandle(g_app.statusValue)->statusLabel, g_app.statusLabel);
  EXPECT_EQ(platform::WindowFromHandle(g_app.statusLabel)->statusLabel, nullptr);
}

TEST_F(StartupTest, FontReachesTheTextControlsAndNotTheButtons) {
  StartProgram();
  const std::optional<t::FontInfo> font = t::DescribeFont(g_app.controlFont);
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->height, 8);
  EXPECT_EQ(font->width, 6);
  EXPECT_EQ(font->weight, FW_NORMAL);
  EXPECT_EQ(font->face, "MS Sans Serif");
  // The three controls that show text must hold the very handle kept in g_app, not merely a font
  // that looks the same.
  for (HWND text : {g_app.statusLabel, g_app.statusValue, g_app.pathEdit}) {
    EXPECT_EQ(t::FontOf(text), g_app.controlFont);
  }
  for (HWND button : {g_app.stopButton, g_app.pauseButton, g_app.recordButton, g_app.chooseFileButton}) {
    EXPECT_NE(t::FontOf(button), g_app.controlFont);
  }
  // The keyboard starts in the path field, so a name can be typed without a click first.
  EXPECT_EQ(GetFocus(), g_app.pathEdit);
}

// Returns a reference into the icon's own record, so it holds only while that icon exists. For a
// handle that is no icon it records a failure and returns a static empty vector, since a reference
// needs something that outlives the call.
const std::vector<uint8_t>& PixelsOf(HICON icon, int size) {
  const platform::Icon* image = platform::IconFromHandle(icon);
  static const std::vector<uint8_t> none;
  if (image == nullptr) {
    ADD_FAILURE() << "not an icon";
    return none;
  }
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(image->width, size);
  EXPECT_EQ(image->height, size);
  return image->rgba;
}

// Loads the picture straight from the resources as the reference to compare with. Pixels are
// compared and not handles, because a load without LR_SHARED does not hand back the handle the
// program already has.
const std::vector<uint8_t>& ResourcePixels(int id, int size) {
  HANDLE loaded =
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
  return PixelsOf(static_cast<HICON>(loaded), size);
}

TEST_F(StartupTest, ButtonsAndWindowShowTheirOwnIcons) {
  StartProgram();
  const std::array<std::pair<HWND, int>, 4> buttons{{{g_app.stopButton, IDI_STOP},
                                                     {g_app.pauseButton, IDI_PAUSE},
                                                     {g_app.recordButton, IDI_RECORD},
                                                     {g_app.chooseFileButton, IDI_CHOOSE_FILE}}};
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(buttons[i].second);
    EXPECT_EQ(PixelsOf(t::ImageOf(buttons[i].first), 16), ResourcePixels(buttons[i].second, 16));
    // Distinct pictures, or a swapped pair would pass.
    for (size_t j = 0; j < i; ++j) {
      // With j below i each pair is compared once, six comparisons for the four icons.
      EXPECT_NE(ResourcePixels(buttons[i].second, 16), ResourcePixels(buttons[j].second, 16));
    }
  }
  const platform::Window* main = platform::WindowFromHandle(g_app.mainWindow);
  ASSERT_NE(main, nullptr);
  // One icon serves as both the large and the small one, so checking the pixels of the 32-pixel
  // image covers both.
  EXPECT_EQ(main->icon, main->smallIcon);
  EXPECT_EQ(PixelsOf(main->icon, 32), ResourcePixels(IDI_APP, 32));
}

TEST_F(StartupTest, MainWindowIsAFixedCaptionedWindowWithTheMenu) {
  StartProgram();
  EXPECT_EQ(t::ClassOf(g_app.mainWindow), "RecWinClass");
  EXPECT_EQ(TextOf(g_app.mainWindow), "Tindrel V1.0");
  RECT outer{};
  ASSERT_TRUE(GetWindowRect(g_app.mainWindow, &outer));
  // GetWindowRect gives the outer size, caption and borders included, not the client area that the
  // controls are laid out in.
  EXPECT_EQ(outer.right - outer.left, 325);
  EXPECT_EQ(outer.bottom - outer.top, 140);
  const platform::Window* main = platform::WindowFromHandle(g_app.mainWindow);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->visible);
  // Masking leaves the other style bits free to change. Comparing with the full mask demands both
  // bits, while the next check demands that neither of its two is set.
  EXPECT_EQ(main->style & (WS_SYSMENU | WS_MINIMIZEBOX), DWORD{WS_SYSMENU | WS_MINIMIZEBOX});
  EXPECT_EQ(main->style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  ASSERT_NE(main->menu, nullptr);
}

TEST_F(StartupTest, DestroyReleasesTheBrushAndTheFontAndEndsTheLoop) {
  StartProgram();
  // Counted after start-up, so the brush and the font are included and the count must fall by
  // exactly two.
  const size_t alive = t::LiveGdiObjects();
  // Copied before the window goes, so the last check does not depend on what destruction leaves in
  // g_app.
  const HFONT font = g_app.controlFont;
  t::ChooseMenuItem(g_app.mainWindow, IDM_EXIT);
  EXPECT_FALSE(t::DispatchPending());
  EXPECT_FALSE(IsWindow(g_app.mainWindow));
  EXPECT_TRUE(t::MessageBoxes().empty());
  EXPECT_EQ(t::LiveGdiObjects(), alive - 2);
  EXPECT_FALSE(t::DescribeFont(font).has_value());
}

// WinMain runs its own loop and returns only at the end, so the test cannot act between steps as
// the others do. The idle hook plays the user from inside that loop, one step per idle moment, and
// each step relies on the one before being fully dispatched.
TEST_F(StartupTest, MainRoutineRunsARecordingReleasesItsDrawingObjectsAndExitsWithZero) {
  const std::string path = PathFor("take.wav");
  // At 22050 bytes per second this is about 1.36 seconds, so Stop comes partway through a second
  // and that remainder must reach the file too.
  const std::vector<uint8_t> audio = PatternBytes(0, 30000);
  int step = 0;
  size_t alive = 0;
  // One user action each time the loop runs out of work.
  t::SetIdleHook([&] {
    switch (step++) {
      case 0:
        // Taken inside the loop, because before WinMain is called its drawing objects do not exist
        // yet.
        alive = t::LiveGdiObjects();
        t::AnswerSaveDialog(t::SaveDialogAnswer{path, 1});
        t::ChooseMenuItem(g_app.mainWindow, IDM_SPECIFY_FILENAME);
        break;
      case 1:
        t::ClickButton(g_app.recordButton);
        break;
      case 2:
        t::Capture(audio);
        break;
      case 3:
        t::ClickButton(g_app.stopButton);
        break;
      case 4:
        t::ChooseMenuItem(g_app.mainWindow, IDM_EXIT);
        break;
      default:
        ADD_FAILURE() << "the program did not end after Exit";
        // Ends the loop, which would otherwise keep coming back to this hook and never let the
        // test finish.
        PostQuitMessage(1);
        break;
    }
  });
  EXPECT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
  // Steps 0 to 4 ran once each. A sixth call would mean that the loop went idle again after Exit.
  EXPECT_EQ(step, 5);
  // The brush, the font and, once the loop has ended, the pen.
  EXPECT_EQ(t::LiveGdiObjects(), alive - 3);
  EXPECT_TRUE(t::MessageBoxes().empty());
  ExpectWavHolding(path, audio);
}

}  // namespace
}  // namespace shell_test
