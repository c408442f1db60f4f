// Recording onto a disk whose syncs take a long time: the window answers
// within a tick, no captured byte is lost, the header never counts what the
// disk has not confirmed, and leaving waits for the disk with the window gone.
#include "recording/recording_control.h"
#include "resources/resource.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

using tindrel_test::ReadHeader;
using tindrel_test::WavHeader;

constexpr size_t kPerTick = 441;  // 20 ms of audio
constexpr uint64_t kSecond = 22050;

class SlowDiskTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    StartProgram();
    path_ = PathFor("slow.wav");
    ChooseFile(path_);
    t::RecordFileOperations();
  }

  // One tick's worth of audio (none while paused, when the device takes
  // none), then the tick; the header on the disk checked after each.
  void Tick() {
    if (g_capture.recording == 1 && g_capture.paused == 0) {
      t::Capture(PatternBytes(fed_, kPerTick));
      fed_ += kPerTick;
    }
    ASSERT_TRUE(t::RunFor(20));
    mostWaiting_ = std::max(mostWaiting_, g_outputFile.waitingBytes);
    if (g_outputFile.handle != nullptr) ExpectHeaderWithinSyncs(prompt_);
  }

  void Ticks(int count) {
    for (int i = 0; i < count && !HasFailure(); ++i) Tick();
  }

  // Clicks, and the click must have been acted on after the next tick.
  void ClickAndTick(HWND button) {
    t::ClickButton(button);
    Tick();
  }

  // The header may count only audio that a sync has covered: every audio
  // write recorded before the last sync. And it follows the disk promptly:
  // it counts all that was confirmed one sync before the last (with
  // `prompt`; not where a fault stopped the headers).
  void ExpectHeaderWithinSyncs(bool prompt = false) {
    uint64_t written = 44, synced = 44, syncedBefore = 44;
    for (const t::FileOperation& op : t::FileOperations()) {
      if (op.kind == t::FileOperation::Kind::kWrite && op.offset >= 44) {
        written = std::max(written, op.offset + op.length);
      }
      if (op.kind == t::FileOperation::Kind::kSync) {
        syncedBefore = synced;
        synced = written;
      }
    }
    const WavHeader header = ReadHeader(path_);
    ASSERT_LE(44 + uint64_t{header.dataSize}, synced) << "the header counts audio no sync has covered";
    if (prompt) {
      ASSERT_GE(44 + uint64_t{header.dataSize}, syncedBefore)
          << "the header trails the disk by more than a sync";
    }
  }

  // Ticks until the file is closed, for at most `ms`.
  void TicksUntilFinished(uint32_t ms) {
    for (uint32_t spent = 0; g_outputFile.handle != nullptr && spent < ms && !HasFailure(); spent += 20)
      Tick();
    ASSERT_EQ(g_outputFile.handle, nullptr) << "the file was not finished";
  }

  size_t Syncs() const {
    return static_cast<size_t>(
        std::count_if(t::FileOperations().begin(), t::FileOperations().end(),
                      [](const t::FileOperation& op) { return op.kind == t::FileOperation::Kind::kSync; }));
  }

  std::string path_;
  uint64_t fed_ = 0;
  uint64_t mostWaiting_ = 0;
  bool prompt_ = false;  // check that the header trails by at most a sync
};

class EachSyncDelay : public SlowDiskTest, public ::testing::WithParamInterface<uint32_t> {};

// Twenty seconds with Pause, a menu and Stop on the way; the disk keeps up
// because one sync covers whatever waited for it.
TEST_P(EachSyncDelay, WindowAnswersWithinATickAndEveryByteIsKept) {
  t::SetSyncDelay(GetParam());
  prompt_ = true;
  ClickAndTick(g_app.recordButton);
  ASSERT_EQ(g_capture.recording, 1);
  Ticks(300);

  ClickAndTick(g_app.pauseButton);
  EXPECT_EQ(TextOf(g_app.statusValue), "Paused");
  Ticks(50);
  ClickAndTick(g_app.pauseButton);
  EXPECT_EQ(g_capture.paused, 0);
  Ticks(300);

  t::AnswerMessageBox(IDOK);
  t::ChooseMenuItem(g_app.mainWindow, IDM_ABOUT);
  Tick();
  EXPECT_EQ(t::MessageBoxes().size(), 1u) << "the menu was not answered within a tick";
  Ticks(350);

  ClickAndTick(g_app.stopButton);
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
  EXPECT_NE(g_outputFile.handle, nullptr) << "finishing waited for the disk";
  TicksUntilFinished(3 * GetParam() + 1000);

  ExpectWavHolding(path_, PatternBytes(0, fed_));
  EXPECT_EQ(t::SimulatedCapture().droppedBytes, 0u);
  if (GetParam() >= 3000) {
    EXPECT_LT(Syncs(), fed_ / kSecond) << "no sync covered more than one buffer";
  }
  // The first audio also waits for the sync of the new header and cut.
  EXPECT_LE(mostWaiting_, (2 * GetParam() / 1000 + 3) * kSecond) << "the disk fell behind";
}

// The close box takes the window down at once; the file is finished after,
// while the program waits for the disk on its way out.
TEST_P(EachSyncDelay, CloseLeavesAtOnceAndTheFileIsFinishedAfter) {
  t::SetSyncDelay(GetParam());
  ClickAndTick(g_app.recordButton);
  Ticks(150);
  t::AnswerMessageBox(IDYES);
  t::PressCloseBox(g_app.mainWindow);
  EXPECT_FALSE(t::RunFor(20)) << "the loop did not end";
  EXPECT_FALSE(IsWindow(g_app.mainWindow));
  EXPECT_NE(g_outputFile.handle, nullptr);

  const uint64_t before = t::Now();
  EXPECT_TRUE(WaitForTheDiskBeforeLeaving());
  EXPECT_LE(t::Now() - before, 3 * uint64_t{GetParam()} + 100);
  ExpectWavHolding(path_, PatternBytes(0, fed_));
}

// A Record while the last file is still being finished starts once it is
// closed; the two recordings never meet in one file.
TEST_P(EachSyncDelay, RecordWhileFinishingWaitsForTheFile) {
  t::SetSyncDelay(GetParam());
  ClickAndTick(g_app.recordButton);
  Ticks(100);
  ClickAndTick(g_app.stopButton);
  ClickAndTick(g_app.recordButton);
  const uint64_t clicked = t::Now();
  for (uint32_t spent = 0; g_capture.recording == 0 && spent < 3 * GetParam() + 1000; spent += 20) Tick();
  ASSERT_EQ(g_capture.recording, 1) << "the waiting Record did not start";
  EXPECT_GE(t::Now() - clicked, GetParam()) << "it started before the disk confirmed the last file";

  const uint64_t second = fed_;
  Ticks(100);
  ClickAndTick(g_app.stopButton);
  TicksUntilFinished(3 * GetParam() + 1000);
  ExpectWavHolding(path_, PatternBytes(second, fed_ - second));
}

INSTANTIATE_TEST_SUITE_P(Syncs, EachSyncDelay, ::testing::Values(300u, 1000u, 3000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::to_string(info.param) + "ms";
                         });

// The disk stops for ten seconds: the audio waits in memory, the window stays
// live, and once the disk is back one sync takes everything that waited.
TEST_F(SlowDiskTest, DiskThatStopsForTenSecondsCatchesUpWithNothingLost) {
  t::SetSyncDelay(300);
  prompt_ = true;
  ClickAndTick(g_app.recordButton);
  Ticks(150);
  t::SetSyncDelay(10000);
  Ticks(50);
  t::SetSyncDelay(300);
  Ticks(200);
  ClickAndTick(g_app.pauseButton);
  EXPECT_EQ(TextOf(g_app.statusValue), "Paused");
  ClickAndTick(g_app.pauseButton);
  Ticks(400);
  EXPECT_GE(mostWaiting_, 9 * kSecond) << "the disk did not stop";
  EXPECT_LE(g_outputFile.waitingBytes, 3 * kSecond) << "the disk did not catch up";
  ClickAndTick(g_app.stopButton);
  TicksUntilFinished(2000);
  ExpectWavHolding(path_, PatternBytes(0, fed_));
  EXPECT_EQ(t::SimulatedCapture().droppedBytes, 0u);
  EXPECT_TRUE(t::MessageBoxes().empty());
}

// After a failed sync nothing more is counted: the recording ends with the
// message, and the file keeps what earlier syncs confirmed, its header
// agreeing with its length.
TEST_F(SlowDiskTest, FailedSyncEndsTheRecordingWithWhatWasConfirmed) {
  t::SetSyncDelay(300);
  ClickAndTick(g_app.recordButton);
  Ticks(200);
  t::FailFileCall(t::FileCall::kFdatasync, EIO);
  t::AnswerMessageBox(IDOK);
  Ticks(100);
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  EXPECT_EQ(t::MessageBoxes()[0].text, "can not write file");
  EXPECT_EQ(g_capture.recording, 0);
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
  TicksUntilFinished(2000);

  const WavHeader header = ReadHeader(path_);
  EXPECT_GE(header.dataSize, kSecond);
  EXPECT_LT(header.dataSize, fed_);
  ExpectWavHolding(path_, PatternBytes(0, header.dataSize));
}

// A disk that answers nothing: the recording ends with the message once it
// has said nothing for the limit, the window stays live, a Record behind
// the stuck file says why it cannot start, and what was taken reaches the
// file once the disk answers again.
TEST_F(SlowDiskTest, DiskThatStopsAnsweringIsToldOnceAndLosesNothingTaken) {
  t::SetSyncDelay(300);
  ClickAndTick(g_app.recordButton);
  Ticks(150);
  t::SetSyncDelay(200000);
  const uint64_t stopped = t::Now();
  t::AnswerMessageBox(IDOK);
  for (int i = 0; i < 50 * 20 && t::MessageBoxes().empty() && !HasFailure(); ++i) Tick();
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  EXPECT_EQ(t::MessageBoxes()[0].text, "can not write file");
  EXPECT_GE(t::Now() - stopped, uint64_t{kDiskAnswerLimitMs});
  EXPECT_LE(t::Now() - stopped, uint64_t{kDiskAnswerLimitMs} + 2000);
  EXPECT_EQ(g_capture.recording, 0);
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
  Ticks(200);
  EXPECT_EQ(t::MessageBoxes().size(), 1u) << "the same failure was told twice";

  t::AnswerMessageBox(IDOK);
  ClickAndTick(g_app.recordButton);
  ASSERT_EQ(t::MessageBoxes().size(), 2u);
  EXPECT_EQ(t::MessageBoxes()[1].text, "can not open file");
  EXPECT_EQ(g_capture.recording, 0);

  const uint64_t taken = g_outputFile.queuedEnd - 44;
  t::SetSyncDelay(300);
  ASSERT_TRUE(t::RunFor(200000));
  TicksUntilFinished(1000);
  ExpectWavHolding(path_, PatternBytes(0, taken));
  EXPECT_EQ(t::MessageBoxes().size(), 2u);
}

// A Record that waits for the last file's finish, on a disk that then says
// nothing: it does not wait in silence; the box tells why, and it does not
// start by itself later.
TEST_F(SlowDiskTest, RecordBehindAFinishThatStallsHearsWhy) {
  t::SetSyncDelay(300);
  ClickAndTick(g_app.recordButton);
  Ticks(100);
  ClickAndTick(g_app.stopButton);
  t::SetSyncDelay(200000);
  ClickAndTick(g_app.recordButton);
  ASSERT_EQ(g_capture.startWaiting, 1);
  t::AnswerMessageBox(IDOK);
  for (int i = 0; i < 50 * 20 && t::MessageBoxes().empty() && !HasFailure(); ++i) Tick();
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  EXPECT_EQ(t::MessageBoxes()[0].text, "can not write file");
  EXPECT_EQ(g_capture.startWaiting, 0);
  t::SetSyncDelay(300);
  ASSERT_TRUE(t::RunFor(200000));
  TicksUntilFinished(1000);
  EXPECT_EQ(g_capture.recording, 0) << "a Record the user was told about started later";
  ExpectWavHolding(path_, PatternBytes(0, fed_));
}

// Past the bound of audio held in memory the recording ends with the
// message; the bound is lowered below the limit of a silent disk here, as
// the end-to-end test does, so that it is met first.
TEST_F(SlowDiskTest, AudioPastTheBoundInMemoryEndsTheRecording) {
  constexpr uint64_t kBound = 5;
  ASSERT_EQ(setenv("TINDREL_SECONDS_WAITING_FOR_DISK", std::to_string(kBound).c_str(), 1), 0);
  t::SetSyncDelay(200000);
  ClickAndTick(g_app.recordButton);
  unsetenv("TINDREL_SECONDS_WAITING_FOR_DISK");
  t::AnswerMessageBox(IDOK);
  Ticks(50 * (kBound + 2));
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  EXPECT_EQ(t::MessageBoxes()[0].text, "can not write file");
  EXPECT_EQ(g_capture.recording, 0);
  EXPECT_LE(mostWaiting_, kBound * kSecond);
  EXPECT_GE(mostWaiting_, (kBound - 1) * kSecond);

  const uint64_t taken = g_outputFile.queuedEnd - 44;
  t::SetSyncDelay(300);
  ASSERT_TRUE(t::RunFor(400000));
  TicksUntilFinished(1000);
  ExpectWavHolding(path_, PatternBytes(0, taken));
  EXPECT_EQ(t::MessageBoxes().size(), 1u);
}

// Audio refused past the bound, then the disk failing the writes that
// waited: one trouble with the file, one box.
TEST_F(SlowDiskTest, BoundReachedThenFailingDiskIsOneBox) {
  ASSERT_EQ(setenv("TINDREL_SECONDS_WAITING_FOR_DISK", "5", 1), 0);
  t::SetSyncDelay(12000);
  ClickAndTick(g_app.recordButton);
  unsetenv("TINDREL_SECONDS_WAITING_FOR_DISK");
  t::AnswerMessageBox(IDOK);
  Ticks(50 * 7);
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  t::FailFileCall(t::FileCall::kFdatasync, EIO, 0);
  ASSERT_TRUE(t::RunFor(60000));
  TicksUntilFinished(1000);
  EXPECT_EQ(t::MessageBoxes().size(), 1u) << "the same file's trouble was told twice";
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
}

// Leaving gives up on a disk that does not answer within the bound, says on
// stderr what it did not confirm, and leaves a header that claims nothing
// more than the disk confirmed.
TEST_F(SlowDiskTest, LeavingGivesUpOnADiskThatDoesNotAnswer) {
  t::SetSyncDelay(300);
  ClickAndTick(g_app.recordButton);
  Ticks(100);
  t::SetSyncDelay(120000);
  Ticks(100);
  t::AnswerMessageBox(IDYES);
  t::PressCloseBox(g_app.mainWindow);
  EXPECT_FALSE(t::RunFor(20));

  const uint64_t before = t::Now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WaitForTheDiskBeforeLeaving());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(t::Now() - before, uint64_t{kLeavingWaitMs});
  EXPECT_LT(t::Now() - before, uint64_t{kLeavingWaitMs} + 1000);
  EXPECT_NE(said.find(path_), std::string::npos) << said;
  EXPECT_NE(said.find("were not synced"), std::string::npos) << said;

  const WavHeader header = ReadHeader(path_);
  EXPECT_GE(header.dataSize, kSecond);
  EXPECT_LE(header.dataSize, 2 * kSecond);
  EXPECT_EQ(44 + uint64_t{header.dataSize}, g_outputFile.syncedEnd)
      << "the last header written does not count all that the disk confirmed";
  EXPECT_TRUE(tindrel_test::ReadRange(path_, 44, header.dataSize) == PatternBytes(0, header.dataSize));

  // A second way out (a signal's, then the loop's end) has nothing more to
  // wait for and nothing more to say.
  const uint64_t again = t::Now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WaitForTheDiskBeforeLeaving());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(t::Now(), again);
}

// The disk fails on the way out, with the window gone: no box may hold up
// leaving, so stderr says it, and the file keeps what was confirmed.
TEST_F(SlowDiskTest, FailureOnTheWayOutIsToldOnStderr) {
  t::SetSyncDelay(300);
  ClickAndTick(g_app.recordButton);
  Ticks(100);
  t::AnswerMessageBox(IDYES);
  t::PressCloseBox(g_app.mainWindow);
  EXPECT_FALSE(t::RunFor(20));
  t::FailFileCall(t::FileCall::kFdatasync, EIO);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WaitForTheDiskBeforeLeaving());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("can not write file " + path_), std::string::npos) << said;
  EXPECT_EQ(t::MessageBoxes().size(), 1u) << "only the close question";
  EXPECT_EQ(g_outputFile.handle, nullptr);
  const WavHeader header = ReadHeader(path_);
  EXPECT_GE(header.dataSize, kSecond);
  ExpectWavHolding(path_, PatternBytes(0, header.dataSize));
}

}  // namespace
}  // namespace shell_test

namespace shell_test {
namespace {

using Call = t::FileCall;

// A disk that goes wrong in one way, from the start of the Record or from
// three seconds into it: any call may fail with any errno or take any time.
struct DiskFault {
  const char* name;
  Call call;
  int error;          // the errno every such call fails with; 0: none
  uint32_t delayMs;   // what every such call takes
  bool midway;        // from three seconds into the recording, not from the start
  bool overExisting;  // Record over a file of 100 bytes
  const char* box;    // the one box the user sees, or null for none
};

void PrintTo(const DiskFault& fault, std::ostream* out) { *out << fault.name; }

const DiskFault kDiskFaults[] = {
    {"SyncReadOnly", Call::kFdatasync, EROFS, 0, true, false, "can not write file"},
    {"SyncInvalid", Call::kFdatasync, EINVAL, 0, true, false, "can not write file"},
    {"SyncInputOutput", Call::kFdatasync, EIO, 0, true, true, "can not write file"},
    {"WriteInputOutput", Call::kPwrite, EIO, 0, true, false, "can not write file"},
    {"WriteNoSpace", Call::kPwrite, ENOSPC, 0, true, false, "can not write file"},
    {"WriteStalls", Call::kPwrite, 0, 60000, true, false, "can not write file"},
    {"SyncStalls", Call::kFdatasync, 0, 60000, true, false, "can not write file"},
    {"CloseInputOutput", Call::kClose, EIO, 0, true, false, "can not write file"},
    {"NoThread", Call::kStartThread, EAGAIN, 0, false, true, "can not open file"},
    {"NoThreadNewFile", Call::kStartThread, EAGAIN, 0, false, false, "can not open file"},
    {"CutRefusedNewFile", Call::kFtruncate, EPERM, 0, false, false, nullptr},
    {"CutRefusedOverExisting", Call::kFtruncate, EPERM, 0, false, true, "can not write file"},
    {"FolderSyncFails", Call::kFsync, EIO, 0, false, false, "can not write file"},
    {"SlowSyncs", Call::kFdatasync, 0, 2000, false, true, nullptr},
    {"SlowWrites", Call::kPwrite, 0, 1500, false, false, nullptr},
};

class DiskFaultTest : public SlowDiskTest, public ::testing::WithParamInterface<DiskFault> {
 protected:
  void Arrange() {
    const DiskFault& fault = GetParam();
    if (fault.error != 0) t::FailFileCall(fault.call, fault.error, 0);
    t::SetCallDelay(fault.call, fault.delayMs);
  }
};

TEST_P(DiskFaultTest, OneBoxIdleAndAHeaderThatCountsOnlyWhatWasConfirmed) {
  const DiskFault& fault = GetParam();
  const std::vector<uint8_t> earlier = PatternBytes(0, 100, 7);
  if (fault.overExisting) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
  }
  if (fault.box != nullptr) t::AnswerMessageBox(IDOK);
  if (!fault.midway) Arrange();
  ClickAndTick(g_app.recordButton);
  // Record's open may wait for the file system; nothing after it may.
  t::WatchLoopFileCalls();
  const bool started = g_outputFile.handle != nullptr;
  if (fault.midway) {
    Ticks(150);
    Arrange();
  }
  for (int i = 0; i < 50 * 20 && g_capture.recording == 1 && !HasFailure(); ++i) Tick();
  if (g_capture.recording == 1) ClickAndTick(g_app.stopButton);
  const uint64_t taken = g_outputFile.queuedEnd > 44 ? g_outputFile.queuedEnd - 44 : 0;
  // A stalled disk answers again in the end.
  t::SetCallDelay(fault.call, 0);
  ASSERT_TRUE(t::RunFor(70000));
  TicksUntilFinished(2000);

  if (fault.box != nullptr) {
    ASSERT_EQ(t::MessageBoxes().size(), 1u);
    EXPECT_EQ(t::MessageBoxes()[0].text, fault.box);
    EXPECT_EQ(t::MessageBoxes()[0].caption, "Tindrel V1.0");
  } else {
    EXPECT_TRUE(t::MessageBoxes().empty()) << t::MessageBoxes()[0].text;
  }
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
  EXPECT_EQ(g_capture.recording, 0);

  for (const t::LoopCall& call : t::LoopFileCalls())
    ADD_FAILURE() << "the loop's thread called the file system: call " << static_cast<int>(call.call);

  const bool startFailed = !started || (fault.box != nullptr && !fault.midway);
  if (startFailed) {
    if (fault.overExisting) {
      EXPECT_EQ(tindrel_test::ReadWhole(path_), earlier) << "the earlier file changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_)) << "the file this Record made is still there";
    }
    return;
  }
  ExpectHeaderWithinSyncs();
  const WavHeader header = ReadHeader(path_);
  if (fault.box == nullptr || fault.delayMs > 0) {
    // Nothing failed, or the disk only stalled: everything taken is kept.
    ExpectWavHolding(path_, PatternBytes(0, taken));
  } else {
    EXPECT_GE(header.dataSize, 2 * kSecond) << "what was confirmed before the fault is counted";
    EXPECT_TRUE(tindrel_test::ReadRange(path_, 44, header.dataSize) == PatternBytes(0, header.dataSize));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, DiskFaultTest, ::testing::ValuesIn(kDiskFaults),
                         [](const ::testing::TestParamInfo<DiskFault>& info) { return info.param.name; });

}  // namespace
}  // namespace shell_test
