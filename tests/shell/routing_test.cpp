// WM_COMMAND routing: menu commands by their id, control notifications only
// when a button was clicked, and the two information boxes.
#include "resources/resource.h"
#include "shell/controls.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

// Posts WM_COMMAND messages to a freshly started program and checks what each one changed. Every
// table row brings the program to a known state, posts one command, lets the loop handle it, and
// then compares dialogs, boxes, window and capture state with the row. Two suites share that test
// body: Menu rows post lParam 0, Control rows post a window's handle. A last test checks the
// owner, caption and style of the information boxes, which the table leaves out.
constexpr char kHowToUse[] =
    "First select output Filename for your wav file and then press record button to start "
    "recording\n\rPress stop button to stop recording and finalize recorded wave file. Thats all.";
// Compared character by character, including the line feed before the carriage return, so a change
// of wording in the program must be made here too.
constexpr char kAbout[] =
    "Tindrel V1.0\n\rRecords sound from the default audio input into a PCM WAV file: 22050 samples "
    "per second, 8 bits, mono.";

constexpr WORD EN_CHANGE_CODE = 0x0300;

// The state reached before the command is posted; both start with an output file already chosen.
enum class Before { Idle, Recording };

// Which of the program's windows a case names as the command's source.
using ContextWindow = HWND AppContext::*;

// Rows fill these fields by position, so a field added in the middle shifts the values of every
// row.
struct RouteCase {
  const char* name;
  Before before;
  // Low word the command id, high word the notification code. BN_CLICKED is 0, so a clicked Stop
  // and a menu command numbered IDC_STOP have the same wParam and differ just in lParam.
  WPARAM wParam;
  ContextWindow source;  // null: the menu (lParam 0)
  int dialogsOpened;
  const char* boxText;  // null: no box
  bool windowAlive;
  BYTE recording;
  BYTE paused;
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// raw bytes.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class RoutingTest : public ShellTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RoutingTest, CommandHasItsEffectAndNoOther) {
  const RouteCase& c = GetParam();
  StartProgram();
  const std::string path = PathFor("route.wav");
  // Idle rows need the path too: StartRecording and Record expect recording to begin with no
  // dialog.
  ChooseFile(path);
  if (c.before == Before::Recording) Click(g_app.recordButton);
  ASSERT_EQ(g_capture.recording, c.before == Before::Recording ? 1 : 0);

  // ChooseFile has already gone through one Save As dialog, so the command is judged by the
  // difference: for SpecifyFileName, 2 - 1 = 1.
  const size_t dialogsBefore = t::SaveDialogs().size();
  // Whatever a dialog or a box asks is answered with Cancel or OK.
  t::AnswerSaveDialog(std::nullopt);
  t::AnswerMessageBox(IDOK);
  // The table holds member pointers because it is built before the windows exist; the handle can
  // be read once StartProgram has filled g_app.
  const LPARAM lParam = c.source ? reinterpret_cast<LPARAM>(g_app.*c.source) : 0;
  ASSERT_TRUE(PostMessageA(g_app.mainWindow, WM_COMMAND, c.wParam, lParam));
  // The posted command is handled in here. The result is false once the loop has ended, so it must
  // agree with windowAlive.
  EXPECT_EQ(t::DispatchPending(), c.windowAlive);

  EXPECT_EQ(t::SaveDialogs().size() - dialogsBefore, size_t(c.dialogsOpened));
  const std::vector<t::MessageBoxRecord>& boxes = t::MessageBoxes();
  // Must stop the test on a mismatch, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), c.boxText ? 1u : 0u);
  if (c.boxText) {
    EXPECT_EQ(boxes[0].text, c.boxText);
  }
  EXPECT_EQ(IsWindow(g_app.mainWindow) != FALSE, c.windowAlive);
  EXPECT_EQ(g_capture.recording, c.recording);
  EXPECT_EQ(g_capture.paused, c.paused);
  // A recording that the command ended by closing the program is finished.
  if (!c.windowAlive && c.before == Before::Recording) ExpectWavHolding(path, {});
}

constexpr ContextWindow kMenu = nullptr;

// An id without a meaning of its own in the menu closes the program, as the rows for 0, 0xFFFF and
// the Stop and Pause numbers expect.
INSTANTIATE_TEST_SUITE_P(
    Menu, RoutingTest,
    ::testing::Values(
        RouteCase{"SpecifyFileName", Before::Idle, IDM_SPECIFY_FILENAME, kMenu, 1, nullptr, true, 0, 0},
        RouteCase{"HowToUse", Before::Idle, IDM_HOW_TO_USE, kMenu, 0, kHowToUse, true, 0, 0},
        RouteCase{"About", Before::Idle, IDM_ABOUT, kMenu, 0, kAbout, true, 0, 0},
        RouteCase{"HighWordIgnored", Before::Idle, MAKEWPARAM(IDM_ABOUT, 1), kMenu, 0, kAbout, true, 0, 0},
        RouteCase{"StartRecording", Before::Idle, IDM_START_RECORDING, kMenu, 0, nullptr, true, 1, 0},
        RouteCase{"Exit", Before::Idle, IDM_EXIT, kMenu, 0, nullptr, false, 0, 0},
        RouteCase{"ExitWhileRecording", Before::Recording, IDM_EXIT, kMenu, 0, nullptr, false, 0, 0},
        RouteCase{"ZeroEnds", Before::Idle, 0, kMenu, 0, nullptr, false, 0, 0},
        // The numbers of Stop and Pause mean nothing as menu commands.
        RouteCase{"StopNumberEnds", Before::Recording, IDC_STOP, kMenu, 0, nullptr, false, 0, 0},
        RouteCase{"PauseNumberEnds", Before::Recording, IDC_PAUSE, kMenu, 0, nullptr, false, 0, 0},
        RouteCase{"UnknownEnds", Before::Idle, 0xFFFF, kMenu, 0, nullptr, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A control's command needs both a known button and BN_CLICKED. EditCodeZero has the right code
// from the wrong control, StopOtherCode the reverse, and neither disturbs the recording.
INSTANTIATE_TEST_SUITE_P(
    Control, RoutingTest,
    ::testing::Values(RouteCase{"Stop", Before::Recording, MAKEWPARAM(IDC_STOP, BN_CLICKED),
                                &AppContext::stopButton, 0, nullptr, true, 0, 0},
                      RouteCase{"Pause", Before::Recording, MAKEWPARAM(IDC_PAUSE, BN_CLICKED),
                                &AppContext::pauseButton, 0, nullptr, true, 1, 1},
                      RouteCase{"Record", Before::Idle, MAKEWPARAM(IDC_RECORD, BN_CLICKED),
                                &AppContext::recordButton, 0, nullptr, true, 1, 0},
                      RouteCase{"ChooseFile", Before::Idle, MAKEWPARAM(IDC_CHOOSE_FILE, BN_CLICKED),
                                &AppContext::chooseFileButton, 1, nullptr, true, 0, 0},
                      RouteCase{"StopOtherCode", Before::Recording, MAKEWPARAM(IDC_STOP, 1),
                                &AppContext::stopButton, 0, nullptr, true, 1, 0},
                      RouteCase{"ChooseFileOtherCode", Before::Idle, MAKEWPARAM(IDC_CHOOSE_FILE, 5),
                                &AppContext::chooseFileButton, 0, nullptr, true, 0, 0},
                      RouteCase{"EditChange", Before::Recording, MAKEWPARAM(IDC_PATH_EDIT, EN_CHANGE_CODE),
                                &AppContext::pathEdit, 0, nullptr, true, 1, 0},
                      RouteCase{"EditCodeZero", Before::Recording, MAKEWPARAM(IDC_PATH_EDIT, 0),
                                &AppContext::pathEdit, 0, nullptr, true, 1, 0},
                      // Menu numbers from a control do nothing: no exit, no box.
                      RouteCase{"ExitNumber", Before::Idle, MAKEWPARAM(IDM_EXIT, BN_CLICKED),
                                &AppContext::statusLabel, 0, nullptr, true, 0, 0},
                      RouteCase{"AboutNumber", Before::Idle, MAKEWPARAM(IDM_ABOUT, BN_CLICKED),
                                &AppContext::statusLabel, 0, nullptr, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

using InformationBoxTest = ShellTest;

TEST_F(InformationBoxTest, HelpBoxesAreOwnedInformationBoxes) {
  StartProgram();
  // The order here fixes which text is expected in boxes[0] and boxes[1].
  for (UINT command : {IDM_HOW_TO_USE, IDM_ABOUT}) {
    // The answer has to be waiting before the dispatch, because the box opens and is answered
    // inside it.
    t::AnswerMessageBox(IDOK);
    t::ChooseMenuItem(g_app.mainWindow, command);
    ASSERT_TRUE(t::DispatchPending());
  }
  const std::vector<t::MessageBoxRecord>& boxes = t::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kHowToUse);
  EXPECT_EQ(boxes[1].text, kAbout);
  for (const t::MessageBoxRecord& box : boxes) {
    EXPECT_EQ(box.owner, g_app.mainWindow);
    EXPECT_EQ(box.caption, "Tindrel V1.0");
    EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONINFORMATION});
  }
}

}  // namespace
}  // namespace shell_test
