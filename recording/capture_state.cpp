/*
 * Defines the shared recording state; InitCaptureState leaves the device and buffers untouched.
 */
#include "recording/capture_state.h"

CaptureState g_capture;

void InitCaptureState() {
  g_capture.recording = 0;
  g_capture.paused = 0;
  g_capture.format.sampleRate = 22050;
  g_capture.format.channels = 1;
  g_capture.format.bitsPerSample = 8;
}
