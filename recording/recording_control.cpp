#include "recording/recording_control.h"

#include <cstdio>
#include <cstdlib>

#include "context/app_context.h"
#include "platform/capture_overrun.h"
#include "recording/capture_state.h"
#include "tindrel_version.h"
#include "wavfile/output_file.h"

namespace {

constexpr char kCaption[] = TINDREL_TITLE;

// Why a recording ended before the user stopped it.
enum class Interruption { kNone, kWriteFailed, kLimitReached, kDeviceLost };

void ShowMessage(const char* text) { MessageBoxA(g_app.mainWindow, text, kCaption, MB_OK); }

void SetStatus(const char* text) { SetWindowTextA(g_app.statusValue, text); }

const char* OpenFailureText(MMRESULT code) {
  switch (code) {
    case MMSYSERR_BADDEVICEID:
      return "Specified device identifier is out of range.";
    case MMSYSERR_ALLOCATED:
      return "Specified resource is already allocated.";
    case MMSYSERR_NODRIVER:
      return "No device driver is present.";
    case MMSYSERR_NOMEM:
      return "Unable to allocate or lock memory.";
    case WAVERR_BADFORMAT:
      return "Attempted to open with an unsupported waveform-audio format.";
    default:
      return nullptr;
  }
}

const char* InterruptionText(Interruption why) {
  switch (why) {
    case Interruption::kWriteFailed:
      return "can not write file";
    case Interruption::kLimitReached:
      return "file size limit reached";
    case Interruption::kDeviceLost:
      return "the audio input device was lost";
    case Interruption::kNone:
      break;
  }
  return nullptr;
}

Interruption FromAppend(AppendResult result) {
  switch (result) {
    case AppendResult::kWriteFailed:
    case AppendResult::kBacklogFull:
      return Interruption::kWriteFailed;
    case AppendResult::kLimitReached:
      return Interruption::kLimitReached;
    case AppendResult::kWritten:
      break;
  }
  return Interruption::kNone;
}

void FillFormatRecord() {
  CaptureFormat& format = g_capture.format;
  format.record = WAVEFORMATEX{};
  format.record.wFormatTag = WAVE_FORMAT_PCM;
  format.record.nChannels = format.channels;
  format.record.nSamplesPerSec = format.sampleRate;
  format.record.nBlockAlign = static_cast<WORD>(format.channels * format.bitsPerSample / 8);
  format.record.nAvgBytesPerSec = format.record.nBlockAlign * format.sampleRate;
  format.record.wBitsPerSample = format.bitsPerSample;
}

MMRESULT QueueNewBuffer(CaptureBuffer& buffer) {
  const DWORD size = g_capture.format.record.nAvgBytesPerSec;
  buffer.block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  if (buffer.block == nullptr) return MMSYSERR_NOMEM;
  buffer.header.lpData = static_cast<LPSTR>(buffer.block);
  buffer.header.dwBufferLength = size;
  const MMRESULT prepared = waveInPrepareHeader(g_capture.device, &buffer.header, sizeof(WAVEHDR));
  if (prepared != MMSYSERR_NOERROR) return prepared;
  return waveInAddBuffer(g_capture.device, &buffer.header, sizeof(WAVEHDR));
}

AppendResult WriteReturnedBuffer(const WAVEHDR* header) {
  return AppendAudio(reinterpret_cast<const BYTE*>(header->lpData), header->dwBytesRecorded);
}

// The device is reset first so that it holds none of the blocks when they
// are freed.
void ReleaseDevice() {
  waveInReset(g_capture.device);
  waveInUnprepareHeader(g_capture.device, &g_capture.bufferA.header, sizeof(WAVEHDR));
  waveInUnprepareHeader(g_capture.device, &g_capture.bufferB.header, sizeof(WAVEHDR));
  waveInClose(g_capture.device);
  g_capture.device = nullptr;
}

void FreeBlocks() {
  GlobalFree(g_capture.bufferA.block);
  GlobalFree(g_capture.bufferB.block);
  g_capture.bufferA.block = nullptr;
  g_capture.bufferB.block = nullptr;
}

// Undoes a Start that got as far as the device: the notifications of the
// buffers that the reset returns are taken out of the queue unhandled, since
// their blocks go with them.
void AbandonStart() {
  waveInReset(g_capture.device);
  MSG returned;
  while (PeekMessageA(&returned, g_app.mainWindow, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE)) {
  }
  ReleaseDevice();
  FreeBlocks();
  CloseOutputFile();
}

// The end-to-end test of a disk slower than the audio reaches the bound of
// audio waiting in memory sooner with TINDREL_SECONDS_WAITING_FOR_DISK set;
// it can only lower the bound.
void LowerWaitingLimitForTests() {
  const char* setting = std::getenv("TINDREL_SECONDS_WAITING_FOR_DISK");
  if (setting == nullptr) return;
  const long seconds = std::strtol(setting, nullptr, 10);
  if (seconds > 0 && seconds < static_cast<long>(kSecondsWaitingForDisk)) {
    g_outputFile.waitingLimit = static_cast<uint64_t>(seconds) * g_capture.format.record.nAvgBytesPerSec;
  }
}

void ShowOpenFailure(MMRESULT code) {
  if (const char* text = OpenFailureText(code)) ShowMessage(text);
}

// Stops the device, writes what it returns and what is still waiting in the
// queue, and finalizes, all before anything else is dispatched. `why` is the
// reason to tell the user, if any; once writing has failed or the file is
// full, the rest is dropped so the file holds no gap.
void EndRecordingNow(Interruption why) {
  if (g_capture.device == nullptr) return;
  waveInReset(g_capture.device);
  g_capture.stopping = 1;
  g_capture.recording = 0;
  g_capture.paused = 0;

  bool writing = why != Interruption::kWriteFailed && why != Interruption::kLimitReached;
  MSG waiting;
  while (PeekMessageA(&waiting, g_app.mainWindow, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE)) {
    if (writing) {
      writing =
          WriteReturnedBuffer(reinterpret_cast<const WAVEHDR*>(waiting.lParam)) == AppendResult::kWritten;
    }
  }
  FinalizeRecording();
  SetStatus("Idle");

  // The box is modal and dispatches the queue; by now the device is gone and
  // the file takes no more audio, so a WM_FINALIZE or buffer notification it
  // delivers finds nothing to do.
  if (const char* text = InterruptionText(why)) ShowMessage(text);
}

void OnOutputEvent(OutputEvent event) {
  switch (event) {
    case OutputEvent::kStalled:
      // The file will not close while its disk does not answer: a Record
      // that waited for it hears why it does not start.
      g_capture.startWaiting = 0;
      [[fallthrough]];
    case OutputEvent::kFailed:
      // While recording, the recording ends here; once stopped, the user
      // still hears that the file is short: in a box, or on the way out,
      // with the window gone, on stderr, as no box may hold up leaving.
      if (g_capture.recording == 1) {
        EndRecordingNow(Interruption::kWriteFailed);
      } else if (IsWindow(g_app.mainWindow)) {
        ShowMessage(InterruptionText(Interruption::kWriteFailed));
      } else {
        std::fprintf(stderr, "tindrel: can not write file %s: it keeps what the disk confirmed\n",
                     g_outputFile.path);
        std::fflush(stderr);
      }
      break;
    case OutputEvent::kClosed:
      if (g_capture.startWaiting == 1) {
        g_capture.startWaiting = 0;
        StartRecording();
      }
      break;
  }
}

}  // namespace

void StartRecording() {
  if (g_capture.recording == 1) {
    if (g_capture.paused == 1) {
      g_capture.paused = 0;
      // A device that will not start again is gone: what it captured is kept.
      if (waveInStart(g_capture.device) != MMSYSERR_NOERROR) EndRecordingNow(Interruption::kDeviceLost);
    }
    return;
  }

  // One file at a time: a Record while the last one is still being finished
  // starts once it is closed. Behind a file whose disk has stopped
  // answering it would wait without end: it says so.
  if (g_outputFile.handle != nullptr) {
    if (g_outputFile.stalled) {
      ShowMessage("can not open file");
    } else {
      g_capture.startWaiting = 1;
    }
    return;
  }
  SetOutputFileListener(&OnOutputEvent);

  // The file is opened without being cut, and only cut once the device is
  // running: a Record that fails leaves the file that was there as it was.
  if (!CreateOutputFile(g_app.outputPath)) {
    ShowMessage("can not open file");
    return;
  }
  FillFormatRecord();
  HWAVEIN device = nullptr;
  const MMRESULT opened = waveInOpen(&device, WAVE_MAPPER, &g_capture.format.record,
                                     reinterpret_cast<DWORD_PTR>(g_app.mainWindow), 0, CALLBACK_WINDOW);
  if (opened != MMSYSERR_NOERROR) {
    CloseOutputFile();
    ShowOpenFailure(opened);
    return;
  }

  // Filled buffers only post notifications, which the loop takes after the
  // header is in place.
  g_capture.device = device;
  g_capture.bufferA = CaptureBuffer{};
  g_capture.bufferB = CaptureBuffer{};
  MMRESULT queued = QueueNewBuffer(g_capture.bufferA);
  if (queued == MMSYSERR_NOERROR) queued = QueueNewBuffer(g_capture.bufferB);
  if (queued == MMSYSERR_NOERROR) queued = waveInStart(g_capture.device);
  if (queued != MMSYSERR_NOERROR) {
    AbandonStart();
    ShowOpenFailure(queued);
    return;
  }
  if (!ReserveHeader(g_capture.format.record)) {
    AbandonStart();
    ShowMessage("can not write file");
    return;
  }
  LowerWaitingLimitForTests();
  g_capture.recording = 1;
  g_capture.stopping = 0;
  g_capture.paused = 0;
}

void TogglePause() {
  if (g_capture.recording != 1) return;
  if (g_capture.paused == 0) {
    if (waveInStop(g_capture.device) != MMSYSERR_NOERROR) {
      EndRecordingNow(Interruption::kDeviceLost);
      return;
    }
    g_capture.paused = 1;
    SetStatus("Paused");
  } else {
    g_capture.paused = 0;
    if (waveInStart(g_capture.device) != MMSYSERR_NOERROR) EndRecordingNow(Interruption::kDeviceLost);
  }
}

void StopRecording() {
  g_capture.startWaiting = 0;
  if (g_capture.recording != 1 && g_capture.paused != 1) return;
  if (waveInReset(g_capture.device) != MMSYSERR_NOERROR) {
    // The device did not stop cleanly: what it returned is written now, and
    // the user hears why the recording may be short.
    EndRecordingNow(Interruption::kDeviceLost);
    return;
  }
  g_capture.stopping = 1;
  g_capture.recording = 0;
  g_capture.paused = 0;
  SetStatus("Idle");
  PostMessageA(g_app.mainWindow, WM_FINALIZE, 0, 0);
}

namespace {

void OnWaveData(WAVEHDR* header) {
  if (g_capture.device == nullptr || g_outputFile.handle == nullptr || g_outputFile.finishing) return;
  const Interruption written = FromAppend(WriteReturnedBuffer(header));
  if (written != Interruption::kNone) {
    EndRecordingNow(written);
    return;
  }
  if (g_capture.stopping == 0) {
    waveInPrepareHeader(g_capture.device, header, sizeof(WAVEHDR));
    if (waveInAddBuffer(g_capture.device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      EndRecordingNow(Interruption::kDeviceLost);
    }
  }
}

}  // namespace

void FinalizeRecording() {
  if (g_capture.device == nullptr) return;
  g_capture.recording = 0;
  ReleaseDevice();
  FreeBlocks();
  FinishOutputFile();
}

bool RouteRecordingMessage(UINT message, LPARAM lParam) {
  switch (message) {
    case MM_WIM_DATA:
      OnWaveData(reinterpret_cast<WAVEHDR*>(lParam));
      return true;
    case WM_FINALIZE:
      FinalizeRecording();
      return true;
    case platform::kCaptureOverrunMessage:
      // Audio the device could not hand over is a hole in the file: the
      // recording ends with what it holds, and the user hears it, once.
      if (g_capture.recording == 1 && !g_outputFile.failureTold) {
        g_outputFile.failureTold = true;
        EndRecordingNow(Interruption::kWriteFailed);
      }
      return true;
    default:
      return false;
  }
}

void FinishRecordingNow() {
  // No window will take a Record that waits for the last file.
  g_capture.startWaiting = 0;
  EndRecordingNow(Interruption::kNone);
}

bool WaitForTheDiskBeforeLeaving() {
  g_capture.startWaiting = 0;
  const OutputFile& file = g_outputFile;
  if (g_capture.leaving == 1) return file.handle == nullptr && !file.failed;
  g_capture.leaving = 1;
  if (WaitForOutputFile(kLeavingWaitMs)) return !file.failed;
  const double rate = file.format.nAvgBytesPerSec;
  std::fprintf(
      stderr,
      "tindrel: the disk did not confirm the end of %s within %u s: its header counts %.1f s of "
      "audio; the last %.1f s were not synced, and the process ends once the file system answers its close "
      "of the file\n",
      file.path, static_cast<unsigned>(kLeavingWaitMs / 1000),
      static_cast<double>(file.countedEnd - sizeof(WaveFileHeader)) / rate,
      static_cast<double>(file.queuedEnd - file.countedEnd) / rate);
  std::fflush(stderr);
  return false;
}
