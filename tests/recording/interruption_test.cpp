// Recordings that end before the user stops them: a failed write, the size
// limit, a lost device and the main window's destruction. Each keeps every
// byte it could write and leaves a file whose header agrees with it.
#include "tests/recording/recording_fixture.h"

namespace recording_test {
namespace {

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count));
}

TEST_F(RecordingTest, FailedWriteStopsAndFinalizesWhatTheFileHolds) {
  Choose(path_);
  StartRecording();
  const auto first = Feed(PatternBytes(0, kBufferBytes, 1));
  const auto second = PatternBytes(0, kBufferBytes, 2);
  pt::AnswerMessageBox(IDOK);
  {
    FileSizeLimit limit(44 + kBufferBytes + 1000);
    Feed(second);
  }
  ExpectBoxes({"can not write file"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  ExpectWavHolding(path_, Join(first, Head(second, 1000)));

  // What the device captures afterwards goes nowhere.
  pt::Capture(PatternBytes(0, 100));
  pt::DispatchPending();
  EXPECT_EQ(FileLength(path_), 44 + kBufferBytes + 1000);
}

// The disk's answer to the last buffer comes back after the WM_FINALIZE that
// Stop posted has begun finishing the file: the box says so while the file is
// finished, once.
TEST_F(RecordingTest, FailedWriteWhileStoppingFinalizesOnce) {
  Choose(path_);
  StartRecording();
  const auto written = Feed(PatternBytes(0, kBufferBytes + 100));
  bool finalizeWasWaiting = false;
  pt::AnswerMessageBox([&](const pt::MessageBoxRecord&) {
    finalizeWasWaiting = Waiting(WM_FINALIZE);
    pt::DispatchPending();
    return IDOK;
  });
  {
    FileSizeLimit limit(44 + kBufferBytes);
    StopAndServe();
  }
  EXPECT_FALSE(finalizeWasWaiting);
  EXPECT_FALSE(Waiting(WM_FINALIZE));
  ExpectBoxes({"can not write file"});
  ExpectDeviceReleased();
  EXPECT_EQ(pt::SimulatedCapture().closes, 1);
  ExpectWavHolding(path_, Head(written, kBufferBytes));
}

TEST_F(RecordingTest, HeaderThatCannotBeWrittenEndsTheStart) {
  Choose(path_);
  pt::AnswerMessageBox(IDOK);
  {
    FileSizeLimit limit(0);
    StartRecording();
    pt::DispatchPending();
  }
  ExpectBoxes({"can not write file"});
  EXPECT_FALSE(std::filesystem::exists(path_)) << "the file this Record created is still there";
  EXPECT_EQ(pt::SimulatedCapture().opens, 1);
  ExpectDeviceReleased();
}

// The program keeps the file's length itself and asks the file system
// nothing while recording: the test moves that length on to just below
// 4 GiB (the file gets a hole there), so the next buffer crosses the limit.
TEST_F(RecordingTest, RecordingStopsAtTheFileSizeLimit) {
  constexpr uint64_t kRoom = 1000;
  Choose(path_);
  StartRecording();
  const auto first = Feed(PatternBytes(0, kBufferBytes, 1));
  g_outputFile.queuedEnd = kLimit - kRoom;
  const auto second = PatternBytes(0, kBufferBytes, 2);
  pt::AnswerMessageBox(IDOK);
  Feed(second);

  ExpectBoxes({"file size limit reached"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  ASSERT_EQ(FileLength(path_), kLimit);
  const WavHeader h = ReadHeader(path_);
  EXPECT_EQ(h.riffId, "RIFF");
  EXPECT_EQ(h.riffSize, kLimit - 8);
  EXPECT_EQ(h.dataId, "data");
  EXPECT_EQ(h.dataSize, kLimit - 44);
  EXPECT_EQ(h.sampleRate, 22050u);
  EXPECT_TRUE(ReadRange(path_, 44, first.size()) == first);
  EXPECT_TRUE(ReadRange(path_, kLimit - kRoom, kRoom) == Head(second, kRoom));
}

// The loop falls behind the device (here: three buffers' worth arrives
// before it turns), so audio finds no buffer: a hole in the file is a failed
// recording, told once; the file keeps what came before the hole.
TEST_F(RecordingTest, AudioTheDeviceDroppedEndsTheRecording) {
  Choose(path_);
  StartRecording();
  const auto kept = Feed(PatternBytes(0, kBufferBytes, 1));
  // Both buffers and the minute that may wait for them, and one more second.
  const auto burst = PatternBytes(0, 63 * kBufferBytes, 2);
  pt::AnswerMessageBox(IDOK);
  pt::Capture(burst);
  pt::DispatchPending();
  pt::Capture(PatternBytes(0, 5000, 3));
  pt::DispatchPending();

  ExpectBoxes({"can not write file"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  EXPECT_GT(pt::SimulatedCapture().droppedBytes, 0u);
  ExpectWavHolding(path_, Join(kept, Head(burst, 2 * kBufferBytes)));
}

// The device goes while a full buffer's notification is still waiting and the
// other buffer is part filled: both reach the file.
TEST_F(RecordingTest, LostDeviceKeepsWhatWasCaptured) {
  Choose(path_);
  StartRecording();
  const auto fed = Feed(PatternBytes(0, kBufferBytes + 3000, 1));
  const auto waiting = PatternBytes(0, kBufferBytes + 2000, 2);
  pt::Capture(waiting);
  ASSERT_TRUE(Waiting(MM_WIM_DATA));
  pt::LoseDevice();
  pt::AnswerMessageBox(IDOK);
  pt::DispatchPending();

  ExpectBoxes({"the audio input device was lost"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  ExpectWavHolding(path_, Join(fed, waiting));
}

// As the main window's destroy handler does it: the waiting notification,
// the part-filled buffer and the bytes still in flight are all written.
TEST_F(RecordingTest, DestroyingTheWindowFinishesWithNothingLost) {
  Choose(path_);
  StartRecording();
  const auto waiting = PatternBytes(0, kBufferBytes + 5000, 1);
  pt::Capture(waiting);
  const auto inFlight = PatternBytes(0, 123, 2);
  pt::CaptureInFlight(inFlight);
  ASSERT_TRUE(Waiting(MM_WIM_DATA));

  DestroyWindow(g_app.mainWindow);
  EXPECT_TRUE(WaitForTheDiskBeforeLeaving());
  ExpectBoxes({});
  ExpectDeviceReleased();
  ExpectWavHolding(path_, Join(waiting, inFlight));

  FinishRecordingNow();
  FinalizeRecording();
  EXPECT_EQ(pt::SimulatedCapture().closes, 1);
}

}  // namespace
}  // namespace recording_test

namespace recording_test {
namespace {

// A device that cannot stop cleanly (a sound server that never confirms) is
// a lost device: what it returned is written, the file is finalized, the
// user is told, whether Stop or Pause ran into it.
class StopThatCannotComplete : public RecordingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopThatCannotComplete, KeepsWhatArrivedAndSaysSo) {
  Choose(path_);
  StartRecording();
  auto audio = Feed(PatternBytes(0, kBufferBytes + 700, 3));
  const auto inFlight = PatternBytes(0, 900, 4);
  pt::CaptureInFlight(inFlight);
  audio.insert(audio.end(), inFlight.begin(), inFlight.end());
  pt::LoseDeviceOnNextStop();
  pt::AnswerMessageBox(IDOK);
  if (GetParam()) {
    TogglePause();
  } else {
    StopRecording();
  }
  pt::DispatchPending();

  ExpectBoxes({"the audio input device was lost"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  ExpectWavHolding(path_, audio);
}

INSTANTIATE_TEST_SUITE_P(StopOrPause, StopThatCannotComplete, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pause" : "Stop";
                         });

// A device that will not start again after a pause, whether Pause or Record
// resumes it, is gone: the recording ends with what was captured before.
class ResumeThatFails : public RecordingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResumeThatFails, KeepsWhatWasCapturedAndSaysSo) {
  Choose(path_);
  StartRecording();
  const auto audio = Feed(PatternBytes(0, kBufferBytes + 1500, 5));
  TogglePause();
  ASSERT_EQ(g_capture.paused, 1);
  pt::FailWaveInCall(pt::WaveInCall::kStart, MMSYSERR_NODRIVER);
  pt::AnswerMessageBox(IDOK);
  if (GetParam()) {
    StartRecording();
  } else {
    TogglePause();
  }
  pt::DispatchPending();

  ExpectBoxes({"the audio input device was lost"});
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  ExpectWavHolding(path_, audio);
}

INSTANTIATE_TEST_SUITE_P(PauseOrRecord, ResumeThatFails, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Record" : "Pause";
                         });

}  // namespace
}  // namespace recording_test
