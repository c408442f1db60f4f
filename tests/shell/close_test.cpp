// Closing the program: the question the close box asks, and a recording that
// the close ends without losing what was captured.
#include <csignal>

#include "recording/recording_control.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

using CloseTest = ShellTest;

void ExpectCloseQuestion(const t::MessageBoxRecord& box) {
  EXPECT_EQ(box.owner, g_app.mainWindow);
  EXPECT_EQ(box.text, "Are you sure?");
  EXPECT_EQ(box.caption, "Close");
  EXPECT_EQ(box.type, UINT{MB_YESNO | MB_ICONWARNING});
}

TEST_F(CloseTest, NoKeepsTheWindowAndTheRecording) {
  StartProgram();
  const std::string path = PathFor("kept.wav");
  ChooseFile(path);
  Click(g_app.recordButton);
  t::Capture(PatternBytes(0, 1000));

  t::AnswerMessageBox(IDNO);
  t::PressCloseBox(g_app.mainWindow);
  ASSERT_TRUE(t::DispatchPending());
  t::AnswerMessageBox(IDNO);
  EXPECT_EQ(SendMessageA(g_app.mainWindow, WM_CLOSE, 0, 0), 1);

  ASSERT_EQ(t::MessageBoxes().size(), 2u);
  for (const t::MessageBoxRecord& box : t::MessageBoxes()) ExpectCloseQuestion(box);
  EXPECT_TRUE(IsWindow(g_app.mainWindow));
  EXPECT_EQ(g_capture.recording, 1);
  t::Capture(PatternBytes(1000, 1000));
  Click(g_app.stopButton);
  ExpectWavHolding(path, PatternBytes(0, 2000));
}

// Leaves buffer A full with its notification still waiting, bytes in buffer
// B and more on their way from the source: the reset hands over the last and
// returns B, and none of it may be lost.
void CaptureUpToTheClose() {
  t::Capture(PatternBytes(10000, 12050 + 13000));
  t::CaptureInFlight(PatternBytes(35050, 400));
}
constexpr size_t kCapturedAtClose = 35450;

// A signal goes the way of File > Exit; a second one, here already waiting
// when the first is taken, changes nothing.
template <int kSignal>
void EndBySignal() {
  t::WatchSessionEndSignals();
  CaptureUpToTheClose();
  std::raise(kSignal);
  std::raise(SIGTERM);
  t::DispatchPending();
}

struct CloseWay {
  const char* name;
  void (*close)();
  size_t boxes;
};

void PrintTo(const CloseWay& way, std::ostream* out) { *out << way.name; }

class CloseDuringRecordingTest : public ShellTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseDuringRecordingTest, FinishesTheFileWithEveryCapturedByte) {
  StartProgram();
  const std::string path = PathFor("closed.wav");
  ChooseFile(path);
  Click(g_app.recordButton);
  t::Capture(PatternBytes(0, 10000));
  ASSERT_TRUE(t::DispatchPending());

  GetParam().close();
  EXPECT_FALSE(t::DispatchPending());
  EXPECT_FALSE(IsWindow(g_app.mainWindow));
  ASSERT_EQ(t::MessageBoxes().size(), GetParam().boxes);
  if (GetParam().boxes) ExpectCloseQuestion(t::MessageBoxes()[0]);
  EXPECT_EQ(g_capture.recording, 0);
  ExpectWavHolding(path, PatternBytes(0, kCapturedAtClose));
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringRecordingTest,
                         ::testing::Values(
                             // The bytes arrive while the question is up, so nothing serves their
                             // notification before the window goes.
                             CloseWay{"CloseBoxYes",
                                      [] {
                                        t::AnswerMessageBox([](const t::MessageBoxRecord&) {
                                          CaptureUpToTheClose();
                                          return IDYES;
                                        });
                                        t::PressCloseBox(g_app.mainWindow);
                                        t::DispatchPending();
                                      },
                                      1},
                             CloseWay{"DestroyedWhileNotificationWaits",
                                      [] {
                                        CaptureUpToTheClose();
                                        DestroyWindow(g_app.mainWindow);
                                      },
                                      0},
                             // Stop has reset the device, but its WM_FINALIZE and the returned
                             // buffers are still in the queue when the window goes.
                             CloseWay{"DestroyedWhileStopping",
                                      [] {
                                        CaptureUpToTheClose();
                                        StopRecording();
                                        DestroyWindow(g_app.mainWindow);
                                      },
                                      0},
                             CloseWay{"SigTerm", &EndBySignal<SIGTERM>, 0},
                             CloseWay{"SigInt", &EndBySignal<SIGINT>, 0},
                             CloseWay{"SigHup", &EndBySignal<SIGHUP>, 0},
                             // The modal box serves the queue, so the signal ends the program from
                             // inside it.
                             CloseWay{"SignalWhileTheCloseQuestionIsUp",
                                      [] {
                                        t::WatchSessionEndSignals();
                                        t::AnswerMessageBox([](const t::MessageBoxRecord&) {
                                          CaptureUpToTheClose();
                                          std::raise(SIGTERM);
                                          t::DispatchPending();
                                          return IDNO;
                                        });
                                        t::PressCloseBox(g_app.mainWindow);
                                        t::DispatchPending();
                                      },
                                      1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloseTest, DeviceAndFinalizeMessagesWithoutARecordingDoNothing) {
  StartProgram();
  PostMessageA(g_app.mainWindow, MM_WIM_DATA, 0, 0);
  PostMessageA(g_app.mainWindow, WM_FINALIZE, 0, 0);
  EXPECT_TRUE(t::DispatchPending());
  EXPECT_TRUE(IsWindow(g_app.mainWindow));
  EXPECT_TRUE(t::MessageBoxes().empty());
  EXPECT_EQ(g_capture.recording, 0);
}

}  // namespace
}  // namespace shell_test
