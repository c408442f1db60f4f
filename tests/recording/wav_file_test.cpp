// What the WAV file holds, during and after a recording.
#include <fstream>

#include "tests/recording/recording_fixture.h"

namespace recording_test {
namespace {

TEST_F(RecordingTest, HeaderDescribesARecordingOfNBytes) {
  Choose(path_);
  StartRecording();
  const WAVEFORMATEX opened = pt::SimulatedCapture().format;
  EXPECT_EQ(opened.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(opened.nChannels, 1);
  EXPECT_EQ(opened.nSamplesPerSec, 22050u);
  EXPECT_EQ(opened.nAvgBytesPerSec, 22050u);
  EXPECT_EQ(opened.nBlockAlign, 1);
  EXPECT_EQ(opened.wBitsPerSample, 8);

  const auto audio = Feed(PatternBytes(0, 50000));
  StopAndServe();

  ExpectWavHolding(path_, audio);
  // The sizes once more as the literal numbers a reader of the file finds,
  // so that the fixture's arithmetic cannot hide a fault of its own.
  const WavHeader h = ReadHeader(path_);
  EXPECT_EQ(FileLength(path_), 50044u);
  EXPECT_EQ(h.riffSize, 50036u);
  EXPECT_EQ(h.dataSize, 50000u);
}

// Bytes still on their way from the source when capture pauses or stops
// reach the buffers then, and must reach the file too.
TEST_F(RecordingTest, EveryCapturedByteReachesTheFileInOrder) {
  Choose(path_);
  StartRecording();
  std::vector<uint8_t> audio = Feed(PatternBytes(0, 30000, 1));
  const auto beforePause = PatternBytes(0, 700, 2);
  pt::CaptureInFlight(beforePause);
  audio.insert(audio.end(), beforePause.begin(), beforePause.end());
  TogglePause();
  pt::DispatchPending();
  TogglePause();
  const auto resumed = Feed(PatternBytes(0, 2 * kBufferBytes + 17, 3));
  audio.insert(audio.end(), resumed.begin(), resumed.end());
  const auto beforeStop = PatternBytes(0, 333, 4);
  pt::CaptureInFlight(beforeStop);
  audio.insert(audio.end(), beforeStop.begin(), beforeStop.end());
  StopAndServe();

  ExpectWavHolding(path_, audio);
  ExpectDeviceReleased();
}

// A recording cut short at any point leaves a playable file holding every
// buffer returned so far.
TEST_F(RecordingTest, HeaderAgreesWithTheFileWhileRecording) {
  Choose(path_);
  StartRecording();
  pt::DispatchPending();  // the disk writes the header of an empty recording
  ExpectWavHolding(path_, {});
  const size_t steps[] = {5000, kBufferBytes, kBufferBytes + 3000, kBufferBytes};
  const std::vector<uint8_t> all = PatternBytes(0, 5000 + 3 * kBufferBytes + 3000);
  size_t fed = 0;
  for (const size_t step : steps) {
    Feed(std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(fed),
                              all.begin() + static_cast<ptrdiff_t>(fed + step)));
    fed += step;
    SCOPED_TRACE(std::to_string(fed) + " bytes captured");
    const size_t returned = fed / kBufferBytes * kBufferBytes;
    ExpectWavHolding(path_,
                     std::vector<uint8_t>(all.begin(), all.begin() + static_cast<ptrdiff_t>(returned)));
  }
  StopAndServe();
  ExpectWavHolding(path_, std::vector<uint8_t>(all.begin(), all.begin() + static_cast<ptrdiff_t>(fed)));
}

TEST_F(RecordingTest, SecondRecordingToTheSamePathReplacesTheFirst) {
  Choose(path_);
  StartRecording();
  Feed(PatternBytes(0, 30000, 1));
  StopAndServe();
  StartRecording();
  const auto second = Feed(PatternBytes(0, 5000, 2));
  StopAndServe();
  ExpectWavHolding(path_, second);
  EXPECT_EQ(pt::SimulatedCapture().opens, 2);
  ExpectDeviceReleased();
}

TEST_F(RecordingTest, RecordingHoldsItsFileExclusively) {
  Choose(path_);
  StartRecording();
  const auto first = Feed(PatternBytes(0, kBufferBytes + 10, 1));
  const HANDLE recordingFile = g_outputFile.handle;

  EXPECT_FALSE(CreateOutputFile(path_.c_str()));
  EXPECT_EQ(g_outputFile.handle, recordingFile);
  const HANDLE reader = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE) << "a sharing reader got in";
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  auto audio = first;
  const auto rest = Feed(PatternBytes(0, 4000, 2));
  audio.insert(audio.end(), rest.begin(), rest.end());
  StopAndServe();
  ExpectWavHolding(path_, audio);
}

// Another holder of the file, whatever sharing it allows, keeps Record out
// and its contents intact.
TEST_F(RecordingTest, FileHeldElsewhereCannotBeRecordedTo) {
  Choose(path_);
  const std::string earlier = "an earlier recording";
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE("share mode " + std::to_string(share));
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << earlier;
    }
    const HANDLE holder = CreateFileA(path_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const size_t boxesBefore = pt::MessageBoxes().size();
    pt::AnswerMessageBox(IDOK);
    StartRecording();
    CloseHandle(holder);

    ASSERT_EQ(pt::MessageBoxes().size(), boxesBefore + 1);
    EXPECT_EQ(pt::MessageBoxes().back().text, "can not open file");
    EXPECT_EQ(g_capture.recording, 0);
    EXPECT_EQ(pt::SimulatedCapture().opens, 0);
    const auto kept = ReadWhole(path_);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
  }
}

}  // namespace
}  // namespace recording_test

namespace recording_test {
namespace {

// Each header that counts new audio comes after a sync of that audio, so a
// crash can never leave a header over bytes the disk did not keep.
TEST_F(RecordingTest, HeaderCountsOnlyAudioAlreadySynced) {
  using Kind = pt::FileOperation::Kind;
  Choose(path_);
  pt::RecordFileOperations();
  StartRecording();
  const auto audio = Feed(PatternBytes(0, 3 * kBufferBytes + 1234));
  StopAndServe();
  ExpectWavHolding(path_, audio);

  bool unsynced = false;
  int headers = 0, syncs = 0;
  for (const pt::FileOperation& op : pt::FileOperations()) {
    if (op.kind == Kind::kWrite && op.offset >= 44) unsynced = true;
    if (op.kind == Kind::kSync) {
      unsynced = false;
      ++syncs;
    }
    if (op.kind == Kind::kWrite && op.offset == 0) {
      ++headers;
      EXPECT_FALSE(unsynced) << "header " << headers << " was written before the audio it counts was synced";
    }
  }
  EXPECT_GE(syncs, 4) << "one per returned buffer";
  EXPECT_GE(headers, 5);
}

}  // namespace
}  // namespace recording_test
