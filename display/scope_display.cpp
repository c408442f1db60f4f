#include "display/scope_display.h"

#include "context/app_context.h"
#include "recording/capture_state.h"

namespace {

constexpr DWORD kTicksPerBlink = 20;
constexpr UINT kTickMs = 20;

// The trace area, in whole-window coordinates.
constexpr RECT kTraceRect{210, 95, 310, 130};
constexpr int kBaseline = 112;
constexpr int kSamples = 100;
// The trace shows the bytes this far behind the device position.
constexpr DWORD kLag = 900;
// Fixed numbers, not taken from the format: one buffer and the pair of them.
constexpr DWORD kBufferBytes = 22050;
constexpr DWORD kPairBytes = 44100;

int RowOf(BYTE sample) {
  // Signed division truncates toward zero, which keeps 0 on row 95 and 255 on
  // row 129.
  return kBaseline + ((static_cast<int>(sample) - 128) * 35) / 256;
}

void DrawTrace(HDC dc) {
  SelectObject(dc, g_app.greenPen);
  MMTIME time{};
  time.wType = TIME_BYTES;
  waveInGetPosition(g_capture.device, &time, sizeof(MMTIME));
  const DWORD position = time.u.cb;

  // As if every buffer were filled completely in turn.
  const CaptureBuffer& buffer = position % kPairBytes < kBufferBytes ? g_capture.bufferA : g_capture.bufferB;
  const DWORD offset = position % kBufferBytes;
  if (offset <= kLag) return;

  const BYTE* block = static_cast<const BYTE*>(buffer.block);
  for (int i = 0; i < kSamples; ++i) {
    LineTo(dc, kTraceRect.left + 1 + i, RowOf(block[offset - kLag + i]));
  }
}

}  // namespace

void StartDisplayTimer(HWND window) {
  g_app.tickCounter = 0;
  SetTimer(window, SCOPE_TIMER, kTickMs, nullptr);
}

void OnTick() {
  ++g_app.tickCounter;
  PaintScope();
  if (g_app.tickCounter == kTicksPerBlink) {
    if (g_capture.recording == 1 && g_capture.paused == 0) {
      if (g_app.blinkPhase == 1) {
        SetWindowTextA(g_app.statusValue, "Recording");
        g_app.blinkPhase = 0;
      } else {
        SetWindowTextA(g_app.statusValue, "");
        g_app.blinkPhase = 1;
      }
    }
    g_app.tickCounter = 0;
  }
}

void PaintScope() {
  // BeginPaint validates the update region; the drawing goes to the
  // whole-window surface all the same.
  PAINTSTRUCT paint;
  BeginPaint(g_app.mainWindow, &paint);
  HDC dc = g_app.windowSurface;
  FillRect(dc, &kTraceRect, g_app.blackBrush);
  MoveToEx(dc, kTraceRect.left, kBaseline, nullptr);
  if (g_capture.recording == 1 || g_capture.paused == 1) DrawTrace(dc);
  EndPaint(g_app.mainWindow, &paint);
}
