// Start, Pause, Stop and the two handlers that keep a recording going and
// finish its file.
#pragma once

#include "platform/win32.h"

// Posted by Stop; the buffers that the reset returned are handled before it.
inline constexpr UINT WM_FINALIZE = WM_USER + 1;

void StartRecording();
void TogglePause();
void StopRecording();
// Ends the device's part of a stopped recording; the file is finished in the
// background, as the disk confirms what it was given.
void FinalizeRecording();

// The recording's own window messages (the device's buffer notifications and
// WM_FINALIZE), for any window that hosts the recording: true when `message`
// was one of them and has been handled.
bool RouteRecordingMessage(UINT message, LPARAM lParam);

// Stops and finalizes a recording at once, keeping every captured byte: the
// buffers that the reset returns and the buffer notifications still waiting in
// the queue are written before the header. Shows nothing; does nothing when no
// recording is open. For the main window's destruction, where no loop will
// deliver those notifications any more.
void FinishRecordingNow();

// How long leaving waits for the disk to confirm the end of the file.
inline constexpr DWORD kLeavingWaitMs = 30000;
// Serves the disk's answers until the file is closed, at most kLeavingWaitMs;
// then says on stderr what the disk did not confirm. True when it confirmed
// everything (or no file was open). Waits only once: a second way out (a
// signal's, then the loop's end) neither waits nor says it again.
bool WaitForTheDiskBeforeLeaving();
