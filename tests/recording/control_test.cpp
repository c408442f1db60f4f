// Start, Pause and Stop in every state, and the device-open failures.
#include <fstream>

#include "tests/recording/recording_fixture.h"

namespace recording_test {
namespace {

// Drives the recorder through StartRecording, TogglePause and StopRecording against a simulated
// capture device, then compares the capture globals, the status text, the boxes shown and the
// bytes on disk. Stopping posts its final step and disk work completes through the message queue,
// so the tests serve the queue with Feed, StopAndServe or DispatchPending before they read a
// finished file. A test that expects a box sets its answer before the call that shows it.
TEST_F(RecordingTest, RecordWithoutCreatableFileSaysSoAndChangesNothing) {
  std::filesystem::create_directory(dir_ / "folder");
  // Three ways to fail: no path, a parent folder that does not exist, and a path that is itself a
  // folder.
  const std::string paths[] = {"", (dir_ / "gone" / "take.wav").string(), (dir_ / "folder").string()};
  std::vector<std::string> expected;
  for (const std::string& path : paths) {
    SCOPED_TRACE("path \"" + path + "\"");
    Choose(path);
    pt::AnswerMessageBox(IDOK);
    StartRecording();
    // ExpectBoxes compares all boxes shown so far, so the list grows with each path and holds
    // three texts by the last.
    expected.push_back("can not open file");
    ExpectBoxes(expected);
    EXPECT_EQ(g_capture.recording, 0);
    EXPECT_EQ(g_outputFile.handle, nullptr);
    EXPECT_EQ(pt::SimulatedCapture().opens, 0);
    EXPECT_EQ(Status(), "Idle");
    // The one entry is "folder", made above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "a file was created";
  }
}

TEST_F(RecordingTest, StopRightAfterRecordLeavesEmptyWavAndReleasesDevice) {
  Choose(path_);
  StartRecording();
  EXPECT_EQ(g_capture.recording, 1);
  EXPECT_EQ(pt::SimulatedCapture().queuedBuffers, 2u);
  EXPECT_TRUE(pt::SimulatedCapture().started);

  StopRecording();
  EXPECT_EQ(Status(), "Idle");
  // Stop shows Idle at once, but the file and device are finished only when this message is
  // served; until then stopping stays 1.
  EXPECT_TRUE(Waiting(WM_FINALIZE));
  EXPECT_EQ(g_capture.stopping, 1);
  pt::DispatchPending();

  ExpectWavHolding(path_, {});
  ExpectDeviceReleased();
  EXPECT_EQ(pt::SimulatedCapture().closes, 1);
  ExpectBoxes({});
}

TEST_F(RecordingTest, RecordDuringRecordingDoesNothing) {
  Choose(path_);
  StartRecording();
  const auto audio = Feed(PatternBytes(0, 100));
  SetWindowTextA(g_app.statusValue, "Recording");

  StartRecording();
  EXPECT_EQ(pt::SimulatedCapture().opens, 1);
  EXPECT_EQ(pt::SimulatedCapture().queuedBuffers, 2u);
  EXPECT_EQ(Status(), "Recording");
  // The 100 bytes fed do not fill a 22050-byte buffer, so the file still holds just its 44-byte
  // header.
  EXPECT_EQ(FileLength(path_), 44u) << "the file was created again";

  StopAndServe();
  ExpectWavHolding(path_, audio);
  ExpectBoxes({});
}

// Pause returns the partly filled buffer, which is written; Start and Pause
// both resume, and neither touches the status.
TEST_F(RecordingTest, PauseAndResumeKeepEveryByteAndLeavePausedShowing) {
  Choose(path_);
  StartRecording();
  std::vector<uint8_t> audio;
  void (*const resumers[])() = {StartRecording, TogglePause};
  for (auto resume : resumers) {
    const auto part = Feed(PatternBytes(0, 3000, static_cast<uint32_t>(audio.size())));
    audio.insert(audio.end(), part.begin(), part.end());

    TogglePause();
    EXPECT_EQ(g_capture.paused, 1);
    EXPECT_EQ(Status(), "Paused");
    EXPECT_FALSE(pt::SimulatedCapture().started);
    pt::DispatchPending();
    // 3044 bytes after the first round and 6044 after the second, though 3000 bytes never fill a
    // buffer.
    EXPECT_EQ(FileLength(path_), 44 + audio.size()) << "the paused buffer was not written";

    resume();
    EXPECT_EQ(g_capture.paused, 0);
    EXPECT_EQ(g_capture.recording, 1);
    EXPECT_TRUE(pt::SimulatedCapture().started);
    EXPECT_EQ(Status(), "Paused");
  }
  // 30000 bytes fill one buffer and leave 7950 in the next, which reach the file only through
  // Stop.
  const auto last = Feed(PatternBytes(0, 30000, 99));
  audio.insert(audio.end(), last.begin(), last.end());
  StopAndServe();
  ExpectWavHolding(path_, audio);
  ExpectBoxes({});
}

TEST_F(RecordingTest, PauseAndStopDoNothingWhileIdleOrStopping) {
  TogglePause();
  StopRecording();
  EXPECT_EQ(Status(), "Idle");
  EXPECT_FALSE(Waiting(WM_FINALIZE));
  EXPECT_EQ(g_capture.paused, 0);

  Choose(path_);
  StartRecording();
  StopRecording();
  // A text of the test's own shows that neither call below writes the status while WM_FINALIZE is
  // still waiting.
  SetWindowTextA(g_app.statusValue, "marker");
  TogglePause();
  StopRecording();
  EXPECT_EQ(Status(), "marker");
  EXPECT_EQ(g_capture.paused, 0);
  pt::DispatchPending();
  ExpectWavHolding(path_, {});
  ExpectBoxes({});
}

struct OpenFailure {
  MMRESULT code;
  const char* text;  // null: no box
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OpenFailure.
void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << "code " << failure.code; }

class DeviceOpenFailure : public RecordingTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DeviceOpenFailure, LeavesTheEarlierFileAndIdleAndTheNextRecordWorks) {
  Choose(path_);
  {
    // The inner block closes the stream, so the text is on disk before Record opens the path.
    std::ofstream earlier(path_, std::ios::binary);
    earlier << "an earlier recording";
  }
  pt::SetOpenResult(GetParam().code);
  if (GetParam().text != nullptr) pt::AnswerMessageBox(IDOK);
  StartRecording();
  // The close is the disk's, as is everything once the file is open.
  pt::DispatchPending();

  ExpectBoxes(GetParam().text != nullptr ? std::vector<std::string>{GetParam().text}
                                         : std::vector<std::string>{});
  // The 20 characters written above, without a terminating zero.
  const std::vector<uint8_t> earlier = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r',
                                        ' ', 'r', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g'};
  EXPECT_EQ(ReadWhole(path_), earlier);
  EXPECT_EQ(g_capture.recording, 0);
  EXPECT_EQ(g_outputFile.handle, nullptr);
  EXPECT_FALSE(pt::SimulatedCapture().open);
  EXPECT_EQ(Status(), "Idle");

  // Clears the failure set above, so that the same path can now be recorded to.
  pt::SetOpenResult(MMSYSERR_NOERROR);
  StartRecording();
  ASSERT_EQ(g_capture.recording, 1);
  const auto audio = Feed(PatternBytes(0, 500));
  StopAndServe();
  ExpectWavHolding(path_, audio);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceOpenFailure,
    ::testing::Values(OpenFailure{MMSYSERR_BADDEVICEID, "Specified device identifier is out of range."},
                      OpenFailure{MMSYSERR_ALLOCATED, "Specified resource is already allocated."},
                      OpenFailure{MMSYSERR_NODRIVER, "No device driver is present."},
                      OpenFailure{MMSYSERR_NOMEM, "Unable to allocate or lock memory."},
                      OpenFailure{WAVERR_BADFORMAT,
                                  "Attempted to open with an unsupported waveform-audio format."},
                      OpenFailure{MMSYSERR_ERROR, nullptr}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) {
      // Test names must be unique and alphanumeric, so the codes in the list must differ;
      // MMSYSERR_NODRIVER, which is 6, gives "Code6".
      return "Code" + std::to_string(info.param.code);
    });

}  // namespace
}  // namespace recording_test
