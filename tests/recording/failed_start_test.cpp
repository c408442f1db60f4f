// A Record that fails at any step after the file is opened: the box that
// fits, nothing held, Idle, and the file as it was before the Record (or no
// file, when there was none).
#include <fstream>
#include <memory>

#include "tests/recording/recording_fixture.h"

namespace recording_test {
namespace {

struct FailedStart {
  const char* name;
  // Sets the fault up; what it returns is held while Record runs.
  std::shared_ptr<void> (*arrange)();
  const char* box;
};

void PrintTo(const FailedStart& failure, std::ostream* out) { *out << failure.name; }

std::shared_ptr<void> NoFault() { return nullptr; }

const FailedStart kFailedStarts[] = {
    {"NoDevice",
     [] {
       pt::SetOpenResult(MMSYSERR_NODRIVER);
       return NoFault();
     },
     "No device driver is present."},
    {"DeviceBusy",
     [] {
       pt::SetOpenResult(MMSYSERR_ALLOCATED);
       return NoFault();
     },
     "Specified resource is already allocated."},
    // Room for part of the header only, so the write fails half done.
    {"HeaderWriteFails", [] { return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(30)); },
     "can not write file"},
    {"FirstBlockAllocationFails",
     [] {
       pt::FailAllocation(1);
       return NoFault();
     },
     "Unable to allocate or lock memory."},
    {"SecondBlockAllocationFails",
     [] {
       pt::FailAllocation(2);
       return NoFault();
     },
     "Unable to allocate or lock memory."},
    {"PreparingFails",
     [] {
       pt::FailWaveInCall(pt::WaveInCall::kPrepareHeader, MMSYSERR_NOMEM, 2);
       return NoFault();
     },
     "Unable to allocate or lock memory."},
    {"QueueingFails",
     [] {
       pt::FailWaveInCall(pt::WaveInCall::kAddBuffer, MMSYSERR_NODRIVER, 2);
       return NoFault();
     },
     "No device driver is present."},
    {"StartingFails",
     [] {
       pt::FailWaveInCall(pt::WaveInCall::kStart, MMSYSERR_ALLOCATED);
       return NoFault();
     },
     "Specified resource is already allocated."},
};

class FailedStartTest : public RecordingTest,
                        public ::testing::WithParamInterface<std::tuple<FailedStart, bool>> {};

TEST_P(FailedStartTest, KeepsTheFileAsItWasAndHoldsNothing) {
  const auto& [failure, existing] = GetParam();
  // Longer than a header, so that both the start and the rest must survive.
  const std::vector<uint8_t> earlier = PatternBytes(0, 100, 7);
  if (existing) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
  }
  Choose(path_);
  const size_t blocksBefore = pt::LiveMemoryBlocks();
  pt::AnswerMessageBox(IDOK);
  {
    std::shared_ptr<void> fault = failure.arrange();
    StartRecording();
    // The disk writes and closes what Record handed it, under the fault.
    pt::DispatchPending();
  }

  ExpectBoxes({failure.box});
  if (existing) {
    EXPECT_EQ(ReadWhole(path_), earlier) << "the earlier file changed";
  } else {
    EXPECT_FALSE(std::filesystem::exists(path_)) << "the file this Record created is still there";
  }
  EXPECT_EQ(Status(), "Idle");
  ExpectDeviceReleased();
  EXPECT_EQ(pt::LiveMemoryBlocks(), blocksBefore);
  EXPECT_FALSE(Waiting(MM_WIM_DATA));

  // Nothing is left over that would spoil the next Record.
  pt::SetOpenResult(MMSYSERR_NOERROR);
  StartRecording();
  ASSERT_EQ(g_capture.recording, 1);
  const auto audio = Feed(PatternBytes(0, kBufferBytes + 300));
  StopAndServe();
  ExpectWavHolding(path_, audio);
  ExpectBoxes({failure.box});
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedStartTest,
                         ::testing::Combine(::testing::ValuesIn(kFailedStarts), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FailedStart, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OverAnExistingFile" : "AtANewPath");
                         });

// A second holder of the file, as a second Tindrel would be, is refused it
// and cuts nothing of the recording under way.
TEST_F(RecordingTest, SecondOpenOfARecordedFileCutsNothing) {
  Choose(path_);
  StartRecording();
  const auto audio = Feed(PatternBytes(0, kBufferBytes + 500));
  const uint64_t length = FileLength(path_);
  const HANDLE second =
      CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(FileLength(path_), length);
  StopAndServe();
  ExpectWavHolding(path_, audio);
}

}  // namespace
}  // namespace recording_test
