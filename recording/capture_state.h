// The state of the one recording there can be.
#pragma once

#include "platform/win32.h"

struct CaptureFormat {
  DWORD sampleRate = 0;
  BYTE channels = 0;
  BYTE bitsPerSample = 0;
  WAVEFORMATEX record{};  // filled from the settings at each Start
};

struct CaptureBuffer {
  WAVEHDR header{};
  HGLOBAL block = nullptr;
};

struct CaptureState {
  BYTE recording = 0;
  BYTE paused = 0;
  BYTE stopping = 0;
  BYTE startWaiting = 0;  // Record came while the last file was still being finished
  BYTE leaving = 0;       // the way out has waited for the disk once
  HWAVEIN device = nullptr;
  CaptureFormat format;
  CaptureBuffer bufferA;
  CaptureBuffer bufferB;
};

extern CaptureState g_capture;

// Recording 0, paused 0 and the fixed settings; once, at window creation.
void InitCaptureState();
