// Global memory blocks.
//
// Implements: GlobalAlloc with GMEM_FIXED, optionally GMEM_ZEROINIT (the
// handle is the block's address), and GlobalFree.
// Leaves out: movable and discardable blocks and everything that works on
// them (GlobalLock, GlobalReAlloc, GlobalSize).
//
// Blocks outlive testing::Reset, since application state may still point at
// them; the table only lets GlobalFree tell a live block from anything else.
#include <cstdlib>
#include <unordered_set>

#include "platform/core/test_hooks.h"
#include "platform/win32.h"

namespace {

std::unordered_set<void*>& LiveBlocks() {
  static std::unordered_set<void*>& blocks = *new std::unordered_set<void*>;
  return blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if ((flags & ~UINT(GMEM_FIXED | GMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte request still gets a block of its own, which GlobalFree accepts.
  size_t size = bytes == 0 ? 1 : bytes;
  void* block = nullptr;
  if (!platform::hooks::AllocationFails()) {
    block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  }
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LiveBlocks().insert(block);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  auto& blocks = LiveBlocks();
  auto it = blocks.find(memory);
  if (it == blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  blocks.erase(it);
  std::free(memory);
  return nullptr;
}

size_t platform::LiveGlobalBlockCount() { return LiveBlocks().size(); }
