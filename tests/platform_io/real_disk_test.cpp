// The real disk thread against a real file system (the tests run with
// TMPDIR on a tmpfs), under the sanitizers and ThreadSanitizer: many
// overlapped writes in flight, cuts and closes behind them, faults from the
// file system shim on the thread, and completions in the order submitted.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win32.h"

namespace {

namespace pt = platform::testing;

class RealDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::Reset();
    pt::UseRealDisk();
    std::string pattern = ::testing::TempDir() + "tindrel-real-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    done_.clear();
  }
  void TearDown() override {
    pt::Reset();
    std::filesystem::remove_all(dir_);
  }

  HANDLE Open(const std::string& name, DWORD disposition = CREATE_ALWAYS) {
    return CreateFileA((dir_ / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH, nullptr);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Alertable waits until `count` routines have run.
  void WaitFor(size_t count) {
    while (done_.size() < count) SleepEx(INFINITE, TRUE);
  }

  struct Request {
    OVERLAPPED overlapped{};  // first: the routine's pointer is the record's
    size_t index = 0;
    std::string bytes;
  };
  static void CALLBACK Done(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
    auto* request = reinterpret_cast<Request*>(overlapped);
    done_.push_back({request->index, error, transferred});
  }
  bool Submit(HANDLE file, Request& request, size_t index, uint64_t offset, std::string bytes) {
    request.index = index;
    request.bytes = std::move(bytes);
    request.overlapped.Offset = static_cast<DWORD>(offset);
    request.overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return WriteFileEx(file, request.bytes.data(), static_cast<DWORD>(request.bytes.size()),
                       &request.overlapped, &Done) != FALSE;
  }

  struct Result {
    size_t index;
    DWORD error;
    DWORD transferred;
  };
  static inline std::vector<Result> done_;
  std::filesystem::path dir_;
};

// Thousands of writes, submitted while the thread works on earlier ones,
// land where they were asked and complete in the order submitted; a header
// written over the start between them and a cut and close behind them come
// out as on a disk that did each in turn.
TEST_F(RealDiskTest, ManyWritesInFlightCompleteInOrderAndLandWhereAsked) {
  constexpr size_t kWrites = 3000;
  HANDLE file = Open("many.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<Request> requests(kWrites + 2);
  std::string expected(8, '-');
  uint64_t end = 8;
  for (size_t i = 0; i < kWrites; ++i) {
    std::string bytes(1 + i % 97, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(Submit(file, requests[i], i, end, bytes));
    expected += bytes;
    end += bytes.size();
    // Now and then the loop serves what came back, as a window would.
    if (i % 50 == 0) SleepEx(0, TRUE);
  }
  ASSERT_TRUE(Submit(file, requests[kWrites], kWrites, 0, "HEADER!!"));
  expected.replace(0, 8, "HEADER!!");
  // Ten bytes past the end, then the cut that takes them off again.
  ASSERT_TRUE(Submit(file, requests[kWrites + 1], kWrites + 1, end, "0123456789"));
  ASSERT_TRUE(SetFilePointer(file, static_cast<LONG>(end), nullptr, FILE_BEGIN) == end);
  ASSERT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(CloseHandle(file));
  WaitFor(kWrites + 2);
  ASSERT_EQ(done_.size(), kWrites + 2);
  for (size_t i = 0; i < done_.size(); ++i) {
    EXPECT_EQ(done_[i].index, i) << "completions out of the order submitted";
    EXPECT_EQ(done_[i].error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(done_[i].transferred, requests[i].bytes.size());
  }
  EXPECT_EQ(Read("many.bin"), expected);

  // The close happened on the disk's thread before the last routine ran:
  // the name is free for an exclusive open at once.
  HANDLE again = Open("many.bin", OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  pt::DispatchPending();
}

// A failing sync on the thread fails the writes it was to confirm, and only
// those; a later batch succeeds again.
TEST_F(RealDiskTest, FailedSyncFailsItsBatchOnly) {
  HANDLE file = Open("failing.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<Request> requests(3);
  ASSERT_TRUE(Submit(file, requests[0], 0, 0, "first"));
  WaitFor(1);
  pt::FailFileCall(pt::FileCall::kFdatasync, EIO);
  ASSERT_TRUE(Submit(file, requests[1], 1, 5, "second"));
  WaitFor(2);
  ASSERT_TRUE(Submit(file, requests[2], 2, 11, "third"));
  WaitFor(3);
  EXPECT_EQ(done_[0].error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(done_[1].error, static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_EQ(done_[1].transferred, 0u);
  EXPECT_EQ(done_[2].error, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(CloseHandle(file));
  SleepEx(0, TRUE);
}

// Handles opened and closed while writes are in flight on others: each
// descriptor is closed by the thread after its own requests, never under
// a write of another.
TEST_F(RealDiskTest, ClosesBehindWritesOnManyFiles) {
  constexpr int kFiles = 40;
  std::vector<Request> requests(kFiles * 4);
  size_t submitted = 0;
  for (int f = 0; f < kFiles; ++f) {
    HANDLE file = Open("f" + std::to_string(f));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (int w = 0; w < 4; ++w, ++submitted)
      ASSERT_TRUE(Submit(file, requests[submitted], submitted, static_cast<uint64_t>(w) * 3, "abc"));
    ASSERT_TRUE(CloseHandle(file));
    SleepEx(0, TRUE);
  }
  WaitFor(submitted);
  for (size_t i = 0; i < done_.size(); ++i) EXPECT_EQ(done_[i].index, i);
  for (int f = 0; f < kFiles; ++f) EXPECT_EQ(Read("f" + std::to_string(f)), "abcabcabcabc");
}

}  // namespace
