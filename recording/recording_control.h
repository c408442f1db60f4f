// Start, Pause, Stop and the two handlers that keep a recording going and
// finish its file.
#pragma once

#include "platform/win32.h"

// Posted by Stop; the buffers that the reset returned are handled before it.
inline constexpr UINT WM_FINALIZE = WM_USER + 1;

void StartRecording();
void TogglePause();
void StopRecording();
void OnWaveData(WAVEHDR* header);
void FinalizeRecording();

// Stops and finalizes a recording at once, keeping every captured byte: the
// buffers that the reset returns and the buffer notifications still waiting in
// the queue are written before the header. Shows nothing; does nothing when no
// recording is open. For the main window's destruction, where no loop will
// deliver those notifications any more.
void FinishRecordingNow();
