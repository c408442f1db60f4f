/*
 * Drives the waveIn calls against a simulated sound source and checks what the program would see
 * of them. A test opens a device bound to a real window, queues headers, feeds bytes with
 * sim::Capture or holds them back with sim::CaptureInFlight, then compares the notices the window
 * got with the list it expects. RecordingProc and Handled share g_notes: the one appends while
 * messages are dispatched, the other dispatches and empties the list. Header fields, the position
 * and sim::SimulatedCapture can be checked without dispatching, but a notice counts as seen after
 * Handled has run. Handles and header addresses are part of each expected notice, so order, sender
 * and buffer are all checked together.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/capture_overrun.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/pcm_format.h"

namespace {

namespace sim = platform::testing;

// A message the tests post themselves. Where it lands among the device's notices shows which of
// them were queued before it.
constexpr UINT kMarker = WM_USER + 77;

// One message as the window got it. The defaulted comparison covers all four fields, so comparing
// two vectors of notes checks count, order and content at once.
struct Note {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD bytesRecorded;  // of the header in lParam, as seen when it was handled
  bool operator==(const Note&) const = default;
};

// Global because the window procedure is a plain function and cannot reach the fixture. SetUp and
// Handled both empty it.
std::vector<Note> g_notes;

// Records the messages under test and leaves the rest to DefWindowProcA. Creating a window sends
// messages that need the default answers, and they must not turn up in the expected lists.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MM_WIM_OPEN:
    case MM_WIM_CLOSE:
    case platform::kCaptureOverrunMessage:
    case kMarker:
      g_notes.push_back({message, wParam, lParam, 0});
      return 0;
    case MM_WIM_DATA:
      // The count is read now, at dispatch, because queueing the header again sets it back to
      // zero. A test must therefore call Handled before it queues a returned buffer again, or the
      // note would show the new fill.
      g_notes.push_back({message, wParam, lParam, reinterpret_cast<WAVEHDR*>(lParam)->dwBytesRecorded});
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// A capture buffer as the application keeps one: a zero-filled header whose
// block the device fills.
struct Buffer {
  // The header points into this object's own string, and the device is given the header's address.
  // A Buffer must therefore stay where it is, with its string unresized, for as long as it is
  // queued; a copy would still point at the first one's bytes.
  explicit Buffer(size_t size) : data(size, '\0') {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(size);
  }
  // Cuts at the recorded count, so bytes left over from an earlier, longer fill do not show.
  std::string Filled() const { return data.substr(0, header.dwBytesRecorded); }
  // The same value MM_WIM_DATA carries in lParam, which lets a note name its buffer.
  LPARAM Address() { return reinterpret_cast<LPARAM>(&header); }
  std::string data;
  WAVEHDR header{};
};

// Goes through std::string, so the literal's closing zero is not captured as a sample.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Gives each test a fresh simulator and a window for the notices. The helpers wrap the usual call
// sequences; a test that expects an error calls the waveIn functions directly or uses OpenWith.
class WaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first because each test registers the same class name and nothing here
    // unregisters it.
    sim::Reset();
    g_notes.clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WaveInTestWindow";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    window_ = CreateWindowExA(0, "WaveInTestWindow", "", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  // Many tests end with their device still open and leave the clearing up to this reset.
  void TearDown() override { sim::Reset(); }

  // Hands back the result unchecked, so that tests can ask for failures too.
  MMRESULT OpenWith(const WAVEFORMATEX& format, HWAVEIN* device) {
    return waveInOpen(device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW);
  }

  // Opens the application's format and takes the open notice.
  HWAVEIN Open() {
    HWAVEIN device = nullptr;
    EXPECT_EQ(OpenWith(tindrel_test::PcmFormat(8, 1, 22050), &device), MMSYSERR_NOERROR);
    // Handled takes everything pending, so this comparison also fails if an earlier notice was
    // left untaken. Call Handled before opening again after a close. EXPECT is used since ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_EQ(Handled(), (std::vector<Note>{{MM_WIM_OPEN, reinterpret_cast<WPARAM>(device), 0, 0}}));
    return device;
  }

  // Preparing comes first because an unprepared header is refused. It works for a returned buffer
  // as well, since preparing one twice is allowed.
  static void Queue(HWAVEIN device, Buffer& buffer) {
    ASSERT_EQ(waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }

  // Dispatches what the queue holds and returns what the window was told.
  static std::vector<Note> Handled() {
    sim::DispatchPending();
    std::vector<Note> notes;
    // The swap leaves g_notes empty, so each call returns just what came since the one before.
    notes.swap(g_notes);
    return notes;
  }

  // The notice expected when the device hands this buffer back with the given number of bytes in
  // it.
  static Note Data(HWAVEIN device, Buffer& buffer, DWORD bytes) {
    return {MM_WIM_DATA, reinterpret_cast<WPARAM>(device), buffer.Address(), bytes};
  }

  static DWORD Position(HWAVEIN device, UINT type = TIME_BYTES) {
    MMTIME time{};
    time.wType = type;
    EXPECT_EQ(waveInGetPosition(device, &time, sizeof(MMTIME)), MMSYSERR_NOERROR);
    return time.u.cb;
  }

  HWND window_ = nullptr;
};

// Two buffers of four bytes are filled by captures that do not line up with them, so one capture
// has to finish the first buffer and go on into the second.
TEST_F(WaveInTest, BuffersFillInQueueOrder) {
  HWAVEIN device = Open();
  Buffer a(4), b(4);
  Queue(device, a);
  Queue(device, b);
  sim::Capture(Bytes("early"));  // not started: lost
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("abc"));
  EXPECT_EQ(Handled(), std::vector<Note>{});
  sim::Capture(Bytes("defghijk"));  // fills a, fills b, one byte waits for a buffer

  // The "d" completes a, "efgh" fills b, and "ijk" is left without a buffer.
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 4), Data(device, b, 4)}));
  EXPECT_EQ(a.Filled(), "abcd");
  EXPECT_EQ(b.Filled(), "efgh");
  // Handing a buffer back takes the in-queue mark off and sets the done mark; the header stays
  // prepared and can be queued again without another prepare.
  EXPECT_EQ(a.header.dwFlags, DWORD(WHDR_PREPARED | WHDR_DONE));
  // The position counts bytes placed in buffers: 4 + 4 = 8, although 11 were captured since the
  // start.
  EXPECT_EQ(Position(device), 8u);
  EXPECT_EQ(sim::SimulatedCapture().queuedBuffers, 0u);
}

TEST_F(WaveInTest, ReturnedHeaderRequeuesBehindTheOthers) {
  HWAVEIN device = Open();
  Buffer a(3), b(3);
  Queue(device, a);
  Queue(device, b);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("abc"));
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 3)}));

  // Preparing the returned header again changes nothing; queueing it clears
  // the done mark and starts it empty.
  ASSERT_EQ(waveInPrepareHeader(device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(a.header.dwFlags, DWORD(WHDR_PREPARED | WHDR_DONE));
  ASSERT_EQ(waveInAddBuffer(device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(a.header.dwFlags, DWORD(WHDR_PREPARED | WHDR_INQUEUE));
  EXPECT_EQ(a.header.dwBytesRecorded, 0u);

  // b was already waiting when a came back, so b takes "def" first and a gets "ghi" over its old
  // "abc".
  sim::Capture(Bytes("defghi"));
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, b, 3), Data(device, a, 3)}));
  EXPECT_EQ(b.Filled(), "def");
  EXPECT_EQ(a.Filled(), "ghi");
}

// A stop hands back the buffer being filled and keeps the empty ones queued, so that capture can
// go on into them later.
TEST_F(WaveInTest, StopReturnsOnlyThePartlyFilledBuffer) {
  HWAVEIN device = Open();
  Buffer a(4), b(4);
  Queue(device, a);
  Queue(device, b);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("ab"));
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 2)}));
  EXPECT_EQ(a.Filled(), "ab");
  EXPECT_EQ(b.header.dwFlags, DWORD(WHDR_PREPARED | WHDR_INQUEUE));
  EXPECT_FALSE(sim::SimulatedCapture().started);

  // Stopped: nothing arrives, the position stands still, and a second stop
  // has nothing to return.
  sim::Capture(Bytes("xyz"));
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(), std::vector<Note>{});
  EXPECT_EQ(b.header.dwBytesRecorded, 0u);
  EXPECT_EQ(Position(device), 2u);

  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("cdef"));
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, b, 4)}));
  EXPECT_EQ(b.Filled(), "cdef");
  // A stop does not clear the position: 2 bytes from before it and 4 after make 6. A reset does
  // clear it.
  EXPECT_EQ(Position(device), 6u);
}

// Six bytes leave the three buffers full, half full and empty, so one reset has to return each
// kind.
TEST_F(WaveInTest, ResetReturnsEveryBufferBeforeItReturns) {
  HWAVEIN device = Open();
  Buffer a(4), b(4), c(4);
  Queue(device, a);
  Queue(device, b);
  Queue(device, c);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("abcdef"));
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  // Posted after the reset has returned. If any buffer's notice were queued later than that, it
  // would come behind the marker and the comparison below would fail.
  PostMessageA(window_, kMarker, 0, 0);

  EXPECT_EQ(Handled(), (std::vector<Note>{
                           Data(device, a, 4), Data(device, b, 2), Data(device, c, 0), {kMarker, 0, 0, 0}}));
  for (Buffer* buffer : {&a, &b, &c}) EXPECT_EQ(buffer->header.dwFlags, DWORD(WHDR_PREPARED | WHDR_DONE));
  EXPECT_EQ(Position(device), 0u);
  EXPECT_FALSE(sim::SimulatedCapture().started);
  EXPECT_EQ(sim::SimulatedCapture().queuedBuffers, 0u);

  // The count starts again from zero once capture goes on.
  Queue(device, a);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("gh"));
  EXPECT_EQ(Position(device), 2u);
}

// Bytes the source still holds reach the buffers, in order, before the
// device answers a stop or a reset.
TEST_F(WaveInTest, BytesInFlightArriveOnStopAndReset) {
  // Both calls must collect the held bytes; they differ here in the position they leave behind.
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "stop");
    HWAVEIN device = Open();
    Buffer a(8);
    Queue(device, a);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    sim::CaptureInFlight(Bytes("ab"));
    sim::Capture(Bytes("cd"));  // the held bytes go first
    sim::CaptureInFlight(Bytes("efg"));
    // "ab" and "cd" have arrived, while "efg" is still held by the source and reaches the buffer
    // through the stop or reset below.
    EXPECT_EQ(a.header.dwBytesRecorded, 4u);
    // Seven bytes go into a buffer of eight, so it comes back because of the call and not because
    // it was full.
    ASSERT_EQ(reset ? waveInReset(device) : waveInStop(device), MMSYSERR_NOERROR);
    EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 7)}));
    EXPECT_EQ(a.Filled(), "abcdefg");
    EXPECT_EQ(Position(device), reset ? 0u : 7u);
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    // Takes the close notice, which would otherwise spoil the check in the next round's Open.
    Handled();
  }
}

// After a hold-up the source hands over far more than the queued buffers
// take, while running or in a stop, and the program cannot queue more
// before it runs again: the rest fills the next buffers queued, ahead of
// what is captured later. Only more than a minute of it, or what still
// waits at a reset, is dropped, and counted.
TEST_F(WaveInTest, BytesThatFindNoBufferFillTheNextOnes) {
  HWAVEIN device = Open();
  Buffer a(4), b(4);
  Queue(device, a);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("abcdef"));
  // a holds "abcd" and "ef" waits. The stop brings in "ghij", which makes the waiting bytes
  // "efghij".
  sim::CaptureInFlight(Bytes("ghij"));
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 4)}));
  EXPECT_EQ(a.Filled(), "abcd");

  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("klm"));  // after the resume: behind the rest
  // Nine bytes wait by now, "efghijklm". Each Queue call fills its buffer from them at once: b
  // with "efgh", a with "ijkl", and "m" stays for the next one.
  Queue(device, b);
  Queue(device, a);
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, b, 4), Data(device, a, 4)}));
  EXPECT_EQ(b.Filled(), "efgh");
  EXPECT_EQ(a.Filled(), "ijkl");
  Queue(device, b);
  sim::Capture(Bytes("no"));
  EXPECT_EQ(b.Filled(), "mno");
  // All bytes captured so far have found a buffer: 4 + 4 + 4 + 3 = 15.
  EXPECT_EQ(Position(device), 15u);
  EXPECT_EQ(sim::SimulatedCapture().droppedBytes, 0u);

  // A reset returns every buffer, and what waits beyond them is dropped.
  sim::CaptureInFlight(Bytes("pqrstuv"));
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, b, 4)}));
  EXPECT_EQ(b.Filled(), "mnop");
  // b had room for one more byte, "p"; the six behind it, "qrstuv", are dropped.
  EXPECT_EQ(sim::SimulatedCapture().droppedBytes, 6u);

  // A minute of audio waits at most.
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  // More is lost, and the window is told once, as the gap begins.
  sim::Capture(std::vector<uint8_t>(60 * 22050 + 3, 128));
  sim::Capture(Bytes("wx"));
  // 6 from the reset, 3 beyond the minute and then "wx" make 11.
  EXPECT_EQ(sim::SimulatedCapture().droppedBytes, 11u);
  Queue(device, a);
  // The notice carries the 3 bytes lost as the gap began. The 2 lost after it add to the dropped
  // count but bring no second notice.
  const Note overrun{platform::kCaptureOverrunMessage, reinterpret_cast<WPARAM>(device), 3, 0};
  // The overrun comes first because it was reported during the capture, before a was queued and
  // filled from the waiting bytes.
  EXPECT_EQ(Handled(), (std::vector<Note>{overrun, Data(device, a, 4)}));
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  Handled();
}

TEST_F(WaveInTest, LostDeviceReturnsItsBuffersAndTakesNoMore) {
  HWAVEIN device = Open();
  Buffer a(4), b(4);
  Queue(device, a);
  Queue(device, b);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::Capture(Bytes("abc"));
  // The loss itself returns the queued buffers, empty ones included, without a call from the
  // program.
  sim::LoseDevice();
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(device, a, 3), Data(device, b, 0)}));
  EXPECT_EQ(a.Filled(), "abc");

  ASSERT_EQ(waveInPrepareHeader(device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // A lost device refuses new work, but stop, reset and close below still succeed, so the
  // program's ordinary way of shutting down goes through.
  EXPECT_EQ(waveInAddBuffer(device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(device), MMSYSERR_NODRIVER);
  sim::Capture(Bytes("def"));
  EXPECT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(), (std::vector<Note>{{MM_WIM_CLOSE, reinterpret_cast<WPARAM>(device), 0, 0}}));
  // One close is counted, from waveInClose; the loss does not count as one.
  EXPECT_EQ(sim::SimulatedCapture().closes, 1);
  EXPECT_FALSE(sim::SimulatedCapture().open);
}

// Whatever the driver answers is what the program sees, codes it does not
// know included; a failed open leaves nothing behind.
TEST_F(WaveInTest, OpenResultsPassThrough) {
  for (MMRESULT code :
       {MMRESULT(MMSYSERR_BADDEVICEID), MMRESULT(MMSYSERR_ALLOCATED), MMRESULT(MMSYSERR_NODRIVER),
        MMRESULT(MMSYSERR_NOMEM), MMRESULT(WAVERR_BADFORMAT), MMRESULT(MMSYSERR_ERROR), MMRESULT(4321)}) {
    sim::SetOpenResult(code);
    HWAVEIN device = nullptr;
    EXPECT_EQ(OpenWith(tindrel_test::PcmFormat(8, 1, 22050), &device), code);
    EXPECT_EQ(device, nullptr);
  }
  EXPECT_EQ(Handled(), std::vector<Note>{});
  // Refused opens are not counted.
  EXPECT_EQ(sim::SimulatedCapture().opens, 0);
  EXPECT_FALSE(sim::SimulatedCapture().open);

  // The loop left 4321 as the answer, so success is put back before Open.
  sim::SetOpenResult(MMSYSERR_NOERROR);
  HWAVEIN device = Open();
  EXPECT_NE(device, nullptr);
  sim::CaptureInfo info = sim::SimulatedCapture();
  EXPECT_EQ(info.opens, 1);
  EXPECT_TRUE(info.open);
  EXPECT_FALSE(info.started);
  // The format record is packed: copy its fields before comparing them.
  EXPECT_EQ(DWORD{info.format.nSamplesPerSec}, 22050u);
  EXPECT_EQ(DWORD{info.format.nAvgBytesPerSec}, 22050u);
}

TEST_F(WaveInTest, OpenChecksItsArguments) {
  // Starts from a valid format and applies one change, so a refusal can be put down to that field
  // alone.
  auto with = [](auto change) {
    WAVEFORMATEX f = tindrel_test::PcmFormat(8, 1, 22050);
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    UINT deviceId;
    WAVEFORMATEX format;
    DWORD flags;
    MMRESULT expected;
  };
  // Refused cases come first, accepted ones last. For 8-bit mono a frame is 1 byte, so a block
  // align of 2 contradicts the other fields, and so does a byte rate of 11025 at 22050 frames a
  // second. The rates 7999 and 192001 lie one step outside the accepted range, 8000 and 192000 on
  // its edges.
  const Case cases[] = {
      {"device 1", 1, tindrel_test::PcmFormat(8, 1, 22050), CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
      {"not PCM", WAVE_MAPPER, with([](auto& f) { f.wFormatTag = 3; }), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"12 bits", WAVE_MAPPER, tindrel_test::PcmFormat(12, 1, 22050), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"3 channels", WAVE_MAPPER, tindrel_test::PcmFormat(8, 3, 22050), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"block align", WAVE_MAPPER, with([](auto& f) { f.nBlockAlign = 2; }), CALLBACK_WINDOW,
       WAVERR_BADFORMAT},
      {"byte rate", WAVE_MAPPER, with([](auto& f) { f.nAvgBytesPerSec = 11025; }), CALLBACK_WINDOW,
       WAVERR_BADFORMAT},
      {"rate too low", WAVE_MAPPER, tindrel_test::PcmFormat(8, 1, 7999), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"rate too high", WAVE_MAPPER, tindrel_test::PcmFormat(8, 1, 192001), CALLBACK_WINDOW,
       WAVERR_BADFORMAT},
      {"function callback", WAVE_MAPPER, tindrel_test::PcmFormat(8, 1, 22050), 0x00030000,
       MMSYSERR_NOTSUPPORTED},
      {"device 0", 0, tindrel_test::PcmFormat(8, 1, 22050), CALLBACK_WINDOW, MMSYSERR_NOERROR},
      {"lowest rate", WAVE_MAPPER, tindrel_test::PcmFormat(8, 1, 8000), CALLBACK_WINDOW, MMSYSERR_NOERROR},
      {"16-bit stereo, highest rate", WAVE_MAPPER, tindrel_test::PcmFormat(16, 2, 192000), CALLBACK_WINDOW,
       MMSYSERR_NOERROR},
      {"no callback", WAVE_MAPPER, tindrel_test::PcmFormat(8, 1, 22050), CALLBACK_NULL, MMSYSERR_NOERROR},
  };
  int opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, c.deviceId, &c.format, reinterpret_cast<DWORD_PTR>(window_), 0, c.flags),
              c.expected);
    // A refused open gave no handle, so there is nothing to inspect or close.
    if (c.expected != MMSYSERR_NOERROR) continue;
    ++opened;
    const WAVEFORMATEX seen = sim::SimulatedCapture().format;
    EXPECT_EQ(DWORD{seen.nSamplesPerSec}, DWORD{c.format.nSamplesPerSec});
    EXPECT_EQ(WORD{seen.nChannels}, WORD{c.format.nChannels});
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(sim::SimulatedCapture().opens, opened);

  HWAVEIN device = nullptr;
  WAVEFORMATEX format = tindrel_test::PcmFormat(8, 1, 22050);
  EXPECT_EQ(
      waveInOpen(&device, WAVE_MAPPER, nullptr, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
      MMSYSERR_INVALPARAM);
  // Kept for the end, as the fixture's window is gone afterwards. The handle was good for the
  // opens above, so the refusal comes from the window no longer existing.
  HWND gone = window_;
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(gone), 0, CALLBACK_WINDOW),
            MMSYSERR_INVALPARAM);
  EXPECT_EQ(sim::SimulatedCapture().opens, opened);
}

TEST_F(WaveInTest, HeaderCallsCheckSizeStateAndHandle) {
  HWAVEIN device = Open();
  Buffer a(4), b(4);
  // The size must match exactly, neither shorter nor longer. Sizes near that of WAVEHDR are wrong
  // for MMTIME too, so waveInGetPosition can share the loop.
  for (UINT size : {UINT(0), UINT(sizeof(WAVEHDR) - 1), UINT(sizeof(WAVEHDR) + 1)}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(waveInPrepareHeader(device, &a.header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInUnprepareHeader(device, &a.header, size), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInAddBuffer(device, &a.header, size), MMSYSERR_INVALPARAM);
    MMTIME time{};
    time.wType = TIME_BYTES;
    EXPECT_EQ(waveInGetPosition(device, &time, size), MMSYSERR_INVALPARAM);
  }
  // The refused calls left no mark on the header.
  EXPECT_EQ(a.header.dwFlags, 0u);

  // A length without a block, then below a block without a length: preparing needs both.
  WAVEHDR noData{};
  noData.dwBufferLength = 4;
  EXPECT_EQ(waveInPrepareHeader(device, &noData, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  Buffer empty(0);
  EXPECT_EQ(waveInPrepareHeader(device, &empty.header, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);

  EXPECT_EQ(waveInAddBuffer(device, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  // While the header is queued it belongs to the device, so adding, preparing and unpreparing it
  // are refused, and so is closing the device.
  Queue(device, a);
  EXPECT_EQ(waveInAddBuffer(device, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInPrepareHeader(device, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(device, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);
  // One entry, so the refused calls neither queued the header twice nor took it out.
  EXPECT_EQ(sim::SimulatedCapture().queuedBuffers, 1u);

  // The reset hands the header back even though the device was never started. Reset, unprepare,
  // close is the order that works.
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(a.header.dwFlags & WHDR_PREPARED, 0u);
  EXPECT_EQ(waveInAddBuffer(device, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Handled(),
            (std::vector<Note>{Data(device, a, 0), {MM_WIM_CLOSE, reinterpret_cast<WPARAM>(device), 0, 0}}));

  // The closed handle stays dead, and the next open gets a new one.
  MMTIME time{};
  time.wType = TIME_BYTES;
  // b was never prepared, yet the answer is a bad handle and not an unprepared header: the handle
  // is checked first.
  EXPECT_EQ(waveInPrepareHeader(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInAddBuffer(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInUnprepareHeader(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStop(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInReset(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInGetPosition(device, &time, sizeof(MMTIME)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);
  HWAVEIN next = Open();
  // Were the handle used again, a stale copy of the old one would reach the new device.
  EXPECT_NE(next, device);
}

TEST_F(WaveInTest, PositionInEveryUnit) {
  HWAVEIN device = nullptr;
  ASSERT_EQ(OpenWith(tindrel_test::PcmFormat(16, 2, 8000), &device),
            MMSYSERR_NOERROR);  // 4 bytes a frame, 32000 a second
  // Larger than the 6400 bytes captured, so all of them find room and count towards the position.
  Buffer big(10000);
  Queue(device, big);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  sim::CaptureSignal(6400, [](size_t i) { return static_cast<uint8_t>(i); });
  // The signal is numbered from zero, so byte 255 holds 255. The cast is needed because char may
  // be signed.
  EXPECT_EQ(big.data[255], char(255));

  struct Case {
    UINT type;
    UINT reportedType;
    DWORD value;
  };
  // 6400 bytes are 1600 frames of 4 bytes, and 1600 frames at 8000 a second last 200 ms. The two
  // units that are not supported are answered in bytes, with wType changed to say so; a caller has
  // to read wType back before using the value.
  for (const Case& c : {Case{TIME_BYTES, TIME_BYTES, 6400}, Case{TIME_SAMPLES, TIME_SAMPLES, 1600},
                        Case{TIME_MS, TIME_MS, 200}, Case{TIME_SMPTE, TIME_BYTES, 6400},
                        Case{TIME_TICKS, TIME_BYTES, 6400}}) {
    SCOPED_TRACE(c.type);
    MMTIME time{};
    time.wType = c.type;
    ASSERT_EQ(waveInGetPosition(device, &time, sizeof(MMTIME)), MMSYSERR_NOERROR);
    EXPECT_EQ(time.wType, c.reportedType);
    // The members of u share their storage, so cb also reads a count given in samples or
    // milliseconds.
    EXPECT_EQ(time.u.cb, c.value);
  }
}

// Only the newest open device hears the simulated source; closing it hands
// the source back to the one still open.
TEST_F(WaveInTest, TwoOpenDevicesKeepApart) {
  HWAVEIN first = Open();
  HWAVEIN second = Open();
  Buffer a(2), b(2);
  Queue(first, a);
  Queue(second, b);
  ASSERT_EQ(waveInStart(first), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(second), MMSYSERR_NOERROR);
  sim::Capture(Bytes("xy"));
  EXPECT_EQ(Handled(), (std::vector<Note>{Data(second, b, 2)}));
  ASSERT_EQ(waveInClose(second), MMSYSERR_NOERROR);
  // With the second device closed, the simulator reports on the first, whose buffer is still
  // queued.
  EXPECT_EQ(sim::SimulatedCapture().queuedBuffers, 1u);
  // The first device was started before and needs no second start.
  sim::Capture(Bytes("zw"));
  EXPECT_EQ(Handled(),
            (std::vector<Note>{{MM_WIM_CLOSE, reinterpret_cast<WPARAM>(second), 0, 0}, Data(first, a, 2)}));
  // "xy" was not kept for the first device while the second was the one listening.
  EXPECT_EQ(a.Filled(), "zw");
}

}  // namespace
