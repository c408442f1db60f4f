// Start, Pause, Stop and the two handlers that keep a recording going and
// finish its file.
#pragma once

#include "platform/win32.h"

void InitCaptureState();
void StartRecording();
void TogglePause();
void StopRecording();
void OnWaveData(WAVEHDR* header);
void FinalizeRecording();
