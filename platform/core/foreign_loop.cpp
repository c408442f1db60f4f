// The queue served from a loop that the window system runs on its own (a
// dialog it runs modally inside one of its handlers), as Win32's own modal
// loops dispatch the thread's messages: otherwise the program's buffer
// notifications would wait until that loop ends, and capture would run out
// of buffers.
#include "platform/core/message_queue.h"
#include "platform/core/window_backend.h"

namespace platform {
namespace {

// Enough to catch up after a wait, few enough that the window system's own
// dialog stays responsive.
constexpr int kMaxPerTurn = 64;

bool NextReady(MSG* msg) { return TakeReadyMessage(MessageFilter{}, false, msg) && msg->message != WM_QUIT; }

}  // namespace

bool ForeignLoopHasWork() {
  MSG msg;
  return NextReady(&msg);
}

void ServeFromForeignLoop() {
  MSG msg;
  // A WM_QUIT stays for the core's own loops, which know how to end.
  for (int i = 0; i < kMaxPerTurn && NextReady(&msg); ++i) {
    TakeReadyMessage(MessageFilter{}, true, &msg);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace platform
