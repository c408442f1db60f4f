#include <cstring>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Freed blocks of one size tend to come back for the next request, so dirty
// memory would show through if the zero fill were missing.
TEST(GlobalMemory, ZeroInitClearsReusedMemory) {
  constexpr size_t kSize = 22050;
  for (int round = 0; round < 4; ++round) {
    auto* dirty = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, kSize));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, kSize);
    ASSERT_EQ(GlobalFree(dirty), nullptr);

    auto* clean = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kSize));
    ASSERT_NE(clean, nullptr);
    for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(clean[i], 0) << "byte " << i;
    ASSERT_EQ(GlobalFree(clean), nullptr);
  }
}

TEST(GlobalMemory, FreeRefusesWhatItDidNotHandOut) {
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
  // Freed twice: handed back, not freed again.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  int onStack = 0;
  EXPECT_EQ(GlobalFree(&onStack), &onStack);

  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalFree(empty), nullptr);

  // Movable blocks are not supported.
  EXPECT_EQ(GlobalAlloc(0x0002, 16), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
