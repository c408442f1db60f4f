// The tests' disk, on the virtual clock. The real thread does the work at
// once, while the loop waits, so that the file never changes under a test;
// the batch then finishes when the time its calls took on the virtual clock
// (the file system shim's delays, test_hooks.h) has passed.
#include <algorithm>

#include "platform/core/disk.h"
#include "platform/core/errno_to_error.h"
#include "platform/core/test_hooks.h"
#include "platform/core/window_backend.h"

namespace platform::io {
namespace {

class VirtualDisk final : public Disk {
 public:
  // The real thread starts once in a test program; a test that fails the
  // start is asked at every open, as a fresh program would be.
  bool Start(DWORD* error) override {
    if (const int failure = hooks::ShimCall(posix::Call::kStartThread); failure != 0) {
      *error = ErrorFromErrno(failure);
      return false;
    }
    return TheRealDisk().Start(error);
  }

  void Give(Batch batch) override {
    Disk& real = TheRealDisk();
    hooks::TakeDiskDelay();
    real.Give(std::move(batch));
    Batch done;
    while (!real.TakeFinished(&done)) real.Wait(1000);
    held_ = std::move(done);
    due_ = TheWindowBackend().NowMs() + hooks::TakeDiskDelay();
  }

  bool TakeFinished(Batch* batch) override {
    if (!held_ || TheWindowBackend().NowMs() < due_) return false;
    *batch = std::move(*held_);
    held_.reset();
    return true;
  }

  std::optional<uint64_t> Due() override {
    if (!held_) return std::nullopt;
    return due_;
  }

  void Wait(uint32_t ms) override {
    WindowBackend& backend = TheWindowBackend();
    uint64_t wait = ms;
    if (held_) wait = std::min<uint64_t>(wait, due_ > backend.NowMs() ? due_ - backend.NowMs() : 0);
    if (wait > 0) backend.Pump(static_cast<int>(wait));
  }

  void Drain() override { held_.reset(); }

 private:
  std::optional<Batch> held_;
  uint64_t due_ = 0;
};

}  // namespace

Disk& TheVirtualDisk() {
  static VirtualDisk& disk = *new VirtualDisk;
  return disk;
}

}  // namespace platform::io
