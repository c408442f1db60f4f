// The PulseAudio driver where no server is needed: which formats it takes,
// how server errors become waveIn results, opening with no server, and the
// process id that libpulse asks for on every stream call.
#include "platform/audio/pulse/pulse_mapping.h"
#include "platform/core/capture_driver.h"
#include "tests/support/pcm_format.h"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using platform::pulse::ResultFromPulseError;
using platform::pulse::SampleSpecFor;

using tindrel_test::PcmFormat;

// Checks the format and error mappings as plain functions, then drives a driver object whose
// server address leads nowhere, and last compares getpid with the raw system call across a fork.
// The mapping tests are tables whose failure text names the row. The driver tests share a fixture
// that changes PULSE_SERVER before each test and puts it back afterwards, since the variable
// belongs to the whole process.
WAVEFORMATEX NotPcm() {
  WAVEFORMATEX format = PcmFormat(8, 1);
  // The rest stays valid 8-bit mono, so only the tag can cause a refusal.
  format.wFormatTag = 3;
  return format;
}

TEST(PulseSampleSpec, RecordsEightAndSixteenBitPcmInOneOrTwoChannels) {
  struct Case {
    WORD bits;
    WORD channels;
    pa_sample_format_t expected;
  };
  for (Case c : {Case{8, 1, PA_SAMPLE_U8}, Case{8, 2, PA_SAMPLE_U8}, Case{16, 1, PA_SAMPLE_S16LE},
                 Case{16, 2, PA_SAMPLE_S16LE}}) {
    std::optional<pa_sample_spec> spec = SampleSpecFor(PcmFormat(c.bits, c.channels, 44100));
    ASSERT_TRUE(spec) << c.bits << " bits, " << c.channels << " channels";
    EXPECT_EQ(spec->format, c.expected);
    EXPECT_EQ(spec->channels, c.channels);
    EXPECT_EQ(spec->rate, 44100u);
  }
  // Silence is the midpoint for unsigned samples, 128 or 0x80, and zero for signed ones. A refused
  // format would make the dereference invalid, so only accepted kinds may stand here.
  EXPECT_EQ(platform::pulse::SilenceByte(*SampleSpecFor(PcmFormat(8, 1))), 0x80);
  EXPECT_EQ(platform::pulse::SilenceByte(*SampleSpecFor(PcmFormat(16, 1))), 0x00);
}

TEST(PulseSampleSpec, RefusesEverythingElse) {
  // Each row spoils one property and keeps the others valid: the tag, the bit depth, the channel
  // count or, in the last row, the rate.
  for (WAVEFORMATEX format : {NotPcm(), PcmFormat(24, 1), PcmFormat(4, 1), PcmFormat(8, 0), PcmFormat(8, 3),
                              PcmFormat(16, 6), PcmFormat(8, 1, 0)}) {
    EXPECT_FALSE(SampleSpecFor(format))
        << "tag " << format.wFormatTag << ", " << format.wBitsPerSample << " bits, " << format.nChannels
        << " channels, " << format.nSamplesPerSec << " Hz";
  }
}

TEST(PulseErrors, BecomeTheWaveInResultsThatTellTheUserWhy) {
  struct Case {
    int error;
    MMRESULT result;
  };
  // PA_OK has a row too: it becomes an error, so a failure path that finds no error code set
  // cannot report MMSYSERR_NOERROR.
  for (Case c :
       {Case{PA_ERR_CONNECTIONREFUSED, MMSYSERR_NODRIVER}, Case{PA_ERR_INVALIDSERVER, MMSYSERR_NODRIVER},
        Case{PA_ERR_NOENTITY, MMSYSERR_BADDEVICEID}, Case{PA_ERR_ACCESS, MMSYSERR_ALLOCATED},
        Case{PA_ERR_AUTHKEY, MMSYSERR_ALLOCATED}, Case{PA_ERR_BUSY, MMSYSERR_ALLOCATED},
        Case{PA_ERR_EXIST, MMSYSERR_ALLOCATED}, Case{PA_ERR_TOOLARGE, MMSYSERR_NOMEM},
        Case{PA_ERR_NOTSUPPORTED, WAVERR_BADFORMAT}, Case{PA_ERR_TIMEOUT, MMSYSERR_ERROR},
        Case{PA_ERR_PROTOCOL, MMSYSERR_ERROR}, Case{PA_OK, MMSYSERR_ERROR}}) {
    EXPECT_EQ(ResultFromPulseError(c.error), c.result) << pa_strerror(c.error);
  }
}

class NoSink : public platform::CaptureSink {
 public:
  void Deliver(const uint8_t*, size_t) override { ADD_FAILURE() << "delivered without a server"; }
  void Lost() override { ADD_FAILURE() << "lost what was never opened"; }
};

// Points libpulse at a socket that does not exist, so no server can answer.
class PulseDriverWithoutServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the string itself ends up holding the
    // real folder name.
    folder_ = ::testing::TempDir() + "/tindrel-no-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    // Copied at once, because setenv below may invalidate the pointer that getenv returned.
    if (const char* before = getenv("PULSE_SERVER")) savedServer_ = before;
    std::string server = "unix:" + folder_ + "/no-such-socket";
    ASSERT_EQ(setenv("PULSE_SERVER", server.c_str(), 1), 0);
  }
  void TearDown() override {
    // An empty optional means the variable was unset, which differs from set but empty, so it is
    // removed rather than restored as "".
    if (savedServer_) {
      setenv("PULSE_SERVER", savedServer_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    rmdir(folder_.c_str());
  }

  NoSink sink_;
  // Created before SetUp changes PULSE_SERVER, so these tests need the address to be read no
  // earlier than Open. Declared after the sink, the driver is also destroyed before it.
  std::unique_ptr<platform::CaptureDriver> driver_ = platform::MakeCaptureDriver();

 private:
  std::string folder_;
  std::optional<std::string> savedServer_;
};

TEST_F(PulseDriverWithoutServer, OpenFindsNoDriverAndLeavesNothingOpen) {
  EXPECT_EQ(driver_->Open(PcmFormat(8, 1), sink_), MMSYSERR_NODRIVER);
  // Nothing was left half-open: the same driver tries again, and fails the
  // same way.
  EXPECT_EQ(driver_->Open(PcmFormat(8, 1), sink_), MMSYSERR_NODRIVER);
  // After a failed Open these calls must do nothing harmful, and a callback from them would fail
  // the test through the sink.
  driver_->Start();
  driver_->Stop();
  driver_->Close();
}

TEST_F(PulseDriverWithoutServer, AFormatItCannotRecordIsRefusedBeforeItLooksForOne) {
  // No server is reachable here, so getting WAVERR_BADFORMAT instead of MMSYSERR_NODRIVER proves
  // that the format is checked first.
  EXPECT_EQ(driver_->Open(PcmFormat(24, 1), sink_), WAVERR_BADFORMAT);
  EXPECT_EQ(driver_->Open(PcmFormat(8, 3), sink_), WAVERR_BADFORMAT);
}

// The id comes from a cache, which a forked child must not inherit.
TEST(ProcessId, TheProcessAndAForkedChildEachGetTheirOwn) {
  // Called before the fork, so that a cached id exists for the child to inherit by mistake.
  const pid_t parent = getpid();
  EXPECT_EQ(parent, static_cast<pid_t>(syscall(SYS_getpid)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t own = static_cast<pid_t>(syscall(SYS_getpid));
    // _exit skips the exit handlers and buffers copied from the parent, and the exit status
    // carries the child's verdict back.
    _exit(getpid() == own && own != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got its parent's id";
  EXPECT_EQ(getpid(), parent);
}

}  // namespace
