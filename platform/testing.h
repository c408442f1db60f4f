// What tests use to drive the headless window backend, the simulated capture
// driver and the queue. Only test programs link the implementations: the
// core's part is platform/core/testing.cpp, the backends' parts are theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/test_hooks.h"
#include "platform/win32.h"

namespace platform::testing {

// >>whole layer (core)
// Forgets every window, class, timer, queued message, GDI object, open file
// and device, and resets the virtual clock, the scripts and the records below.
void Reset();

// Pixel of a top-level window's whole-window surface (COLORREF).
COLORREF SurfacePixel(HWND topLevel, int x, int y);

// Children of a window in creation order.
std::vector<HWND> Children(HWND parent);
std::string ClassOf(HWND hwnd);
HFONT FontOf(HWND hwnd);
HICON ImageOf(HWND hwnd);
bool HasUpdateRegion(HWND hwnd);
// The font's record as created, or nullopt for a stale handle.
struct FontInfo {
  int height;
  int width;
  int weight;
  std::string face;
};
std::optional<FontInfo> DescribeFont(HFONT font);
// How many GDI objects (brushes, pens, fonts) are alive.
size_t LiveGdiObjects();

// Installs the handlers of SIGTERM, SIGINT and SIGHUP that the GTK backend
// installs when it opens; Reset puts the previous ones back.
void WatchSessionEndSignals();

// >>faults on demand and the record of file operations (core)
// The `n`th GlobalAlloc from now fails (1: the next one); 0 lets all succeed.
void FailAllocation(int n);
// How many GlobalAlloc blocks are not yet freed.
size_t LiveMemoryBlocks();
// The core's own types (test_hooks.h), which it consults on its paths.
using hooks::FileOperation;
using hooks::WaveInCall;
// The `n`th such call from now returns `result` without doing anything.
void FailWaveInCall(WaveInCall call, MMRESULT result, int n = 1);

// Every file system call of the file layer and its disk thread passes a shim
// (platform/core/posix_io.h) that can make it take time or fail.
using FileCall = posix::Call;
using hooks::LoopCall;
// The disk of overlapped writes (WriteFileEx) runs on the virtual clock: it
// takes everything waiting when it is free and the routines of its last
// batch have run, and the batch completes at the first retrieval once the
// time its calls took has passed. Each such call from now takes `ms` (0
// after Reset); SetSyncDelay is that for fdatasync.
void SetCallDelay(FileCall call, uint32_t ms);
void SetSyncDelay(uint32_t ms);
// The `n`th such call from now fails with the errno `error`; n = 0: every
// one from now, until error 0 is asked for.
void FailFileCall(FileCall call, int error, int n = 1);
// The rest of this test runs the real disk thread on the real clock.
void UseRealDisk();
// Starts a fresh record of the file system calls made on the loop's thread.
void WatchLoopFileCalls();
std::vector<LoopCall> LoopFileCalls();
// Starts a fresh record of the writes, syncs and truncations of every file.
void RecordFileOperations();
const std::vector<FileOperation>& FileOperations();

// >>headless window backend
// Dispatches what is ready now, without moving the clock. False once WM_QUIT
// has been taken from the queue.
bool DispatchPending();

// Moves the virtual clock forward by `ms`, firing timers in order and
// dispatching everything that becomes ready. False once WM_QUIT was taken.
bool RunFor(uint32_t ms);

// The virtual clock, in milliseconds.
uint64_t Now();
void AdvanceClock(uint32_t ms);

// Runs when the loop would wait for native events (GetMessageA with nothing
// ready). Without a hook such a wait moves the clock to the next timer, and a
// wait with no timer at all fails the test.
void SetIdleHook(std::function<void()> hook);

// User actions, queued as input exactly as the native event would be.
void ClickButton(HWND button);                      // WM_COMMAND BN_CLICKED to the parent
void ChooseMenuItem(HWND topLevel, UINT id);        // WM_COMMAND from the menu
void PressCloseBox(HWND topLevel);                  // WM_SYSCOMMAND SC_CLOSE
void TypeText(HWND edit, const std::string& text);  // replaces the edit box's text

// The menu bar as the backend built it: (label, id) for each item, popups
// first with id 0; separators as ("-", 0).
std::vector<std::pair<std::string, UINT>> MenuLayout(HWND topLevel);
bool EditScrolledToEnd(HWND edit);

struct MessageBoxRecord {
  HWND owner;
  std::string text;  // as given, "\n\r" included
  std::string caption;
  UINT type;
  bool ownerWasEnabled;  // the owner's input state while the box was up
};
// Answers for the next boxes, in order. A function answer runs while the box
// is up (it may drive the queue) and returns the button. A box with no answer
// left fails the test.
void AnswerMessageBox(int button);
void AnswerMessageBox(std::function<int(const MessageBoxRecord&)> answer);
const std::vector<MessageBoxRecord>& MessageBoxes();

struct SaveDialogRecord {
  HWND owner;
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex;  // 1-based, as offered
  std::string initialPath;
};
struct SaveDialogAnswer {
  std::string path;
  int filterIndex = 1;
};
// nullopt answers Cancel.
void AnswerSaveDialog(std::optional<SaveDialogAnswer> answer);
void AnswerSaveDialog(std::function<std::optional<SaveDialogAnswer>(const SaveDialogRecord&)> answer);
const std::vector<SaveDialogRecord>& SaveDialogs();

// >>simulated capture driver
// The result of the next waveInOpen calls (MMSYSERR_NOERROR by default).
void SetOpenResult(MMRESULT result);
// Bytes that the device captures now: they fill the queued buffers in order,
// and every buffer that fills is returned through MM_WIM_DATA. Bytes that
// arrive while capture is stopped, or with no buffer queued, are lost, as on
// a real device.
void Capture(const std::vector<uint8_t>& bytes);
void CaptureSignal(size_t count, const std::function<uint8_t(size_t index)>& sample);
// Bytes the source has captured but not yet handed over; they reach the
// buffers at the next Capture, or when the device is stopped or reset.
void CaptureInFlight(const std::vector<uint8_t>& bytes);
// The source goes away.
void LoseDevice();
// The next stop of the device cannot complete, as with a server that never
// confirms it: what was in flight is handed over, then the source is lost.
void LoseDeviceOnNextStop();

struct CaptureInfo {
  int opens = 0;  // successful opens so far
  int closes = 0;
  bool open = false;  // a device is open now
  bool started = false;
  WAVEFORMATEX format{};  // of the last open
  size_t queuedBuffers = 0;
  size_t droppedBytes = 0;  // arrived with no buffer queued, since Reset
};
CaptureInfo SimulatedCapture();

}  // namespace platform::testing
