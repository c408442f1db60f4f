/*
 * Exercises the Win32 file calls as they run on POSIX files: opening and sharing, seeking,
 * cutting, deleting, error codes and overlapped writes. Tests act through handles and then look at
 * the result from outside, with standard streams and std::filesystem, so a handle's own view is
 * not taken as proof. The fixture gives each of its tests a fresh directory and resets the
 * platform's state before and after. Overlapped results travel another way: a completion routine
 * adds them to one shared list while the test is in an alertable wait or runs the loop, so a test
 * that reads the list must clear it first.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/errno_to_error.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::Reset();
#if TINDREL_REAL_DISK
    platform::testing::UseRealDisk();
#endif
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, and the same string then
    // holds the directory's real path.
    std::string pattern = ::testing::TempDir() + "tindrel-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The reset comes first so that handles left open by a test that stopped early are dropped
  // before their directory is removed.
  void TearDown() override {
    platform::testing::Reset();
    std::filesystem::remove_all(dir_);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  static void WriteText(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the text is in the file before the next call opens it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads without going through a handle, so it also works on a file that a handle holds unshared.
  // A file that cannot be opened gives an empty string, just as an empty file does; where absence
  // matters, the tests ask exists() instead.
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Passes no flags, so the handle is synchronous. Tests that need overlapped or write-through
  // handles call CreateFileA themselves.
  static HANDLE Create(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
  }

  std::filesystem::path dir_;
};

// A create that loses to a handle already open must fail without touching
// the file, whichever sharing either side asked for.
TEST_F(FilesTest, SharingConflictsLeaveTheHeldFileAlone) {
  struct Case {
    DWORD firstShare;
    DWORD secondShare;
    DWORD secondDisposition;
    bool conflicts;
  };
  // CREATE_ALWAYS and TRUNCATE_EXISTING are the telling rows: if the file were cut before the
  // sharing check, the create would still fail but "held" would read back as an empty string.
  const Case cases[] = {
      {0, 0, CREATE_ALWAYS, true},
      {0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true},
      {FILE_SHARE_READ, 0, CREATE_ALWAYS, true},
      {FILE_SHARE_READ, 0, TRUNCATE_EXISTING, true},
      {FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SHARE_READ, OPEN_EXISTING, false},
  };
  const std::string path = PathOf("held.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shares " << c.firstShare << " then " << c.secondShare);
    // The rows share one path, so each of them also relies on the previous row having closed its
    // handle, and CREATE_ALWAYS clears away that row's text.
    HANDLE first = Create(path, GENERIC_WRITE, c.firstShare, CREATE_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, "held", 4, &written, nullptr));

    HANDLE second = Create(path, GENERIC_WRITE, c.secondShare, c.secondDisposition);
    if (c.conflicts) {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    } else {
      ASSERT_NE(second, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(second));
    }
    // The first handle is still open at this point, so written bytes must be visible to other
    // readers without a flush or a close.
    EXPECT_EQ(ReadText(path), "held");
    EXPECT_TRUE(CloseHandle(first));
  }
  // Closing released the lock.
  HANDLE again = Create(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_EQ(ReadText(path), "");
}

TEST_F(FilesTest, DispositionsCreateCutOrKeep) {
  struct Case {
    DWORD disposition;
    bool exists;
    DWORD error;        // the last error afterwards; the create succeeds with 0 or "already exists"
    const char* after;  // content afterwards, null when there is no file
  };
  // Each of the five dispositions is tried with the file present and with it missing. A plain
  // success must set the last error to 0: the second row follows one that left ERROR_FILE_EXISTS,
  // and nothing in between clears it.
  const Case cases[] = {
      {CREATE_NEW, true, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, ERROR_SUCCESS, ""},
      {OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Every row gets a file name of its own, f0, f1 and so on, so that a row that needs the file
    // missing does not find one made by an earlier row.
    const std::string path = PathOf(std::string("f").append(std::to_string(n++)));
    if (c.exists) WriteText(path, "old");
    HANDLE h = Create(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    // The error is read before any other platform call, as CloseHandle could replace it.
    // ERROR_ALREADY_EXISTS comes with a valid handle and is a notice, not a failure.
    EXPECT_EQ(GetLastError(), c.error);
    if (c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(h));
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    }
    if (c.after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(ReadText(path), c.after);
    }
  }
}

// OPEN_ALWAYS and CREATE_ALWAYS that lose the lock cut nothing.
TEST_F(FilesTest, CreateThatLosesTheLockLeavesTheFileAsItWas) {
  const std::string path = PathOf("held");
  WriteText(path, "kept");
  // The holder asks only to read, yet with a share mode of 0 it still keeps writers out.
  HANDLE holder = Create(path, GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (const DWORD disposition : {DWORD{OPEN_ALWAYS}, DWORD{CREATE_ALWAYS}}) {
    EXPECT_EQ(Create(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadText(path), "kept");
  }
  CloseHandle(holder);
}

TEST_F(FilesTest, EndOfFileSyncAndDelete) {
  const std::string path = PathOf("cut");
  HANDLE h = Create(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  // SetEndOfFile works at the current position. At 4 it cuts the ten bytes to four; moving on to 8
  // does not change the size by itself, but the second call then grows the file and fills the gap
  // with zeros.
  ASSERT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  ASSERT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
  EXPECT_TRUE(SetEndOfFile(h)) << "growing is allowed too";
  EXPECT_EQ(GetFileSize(h, nullptr), 8u);
  EXPECT_TRUE(CloseHandle(h));
  // The length is given explicitly because the expected text contains zero bytes, at which a plain
  // C string would end.
  EXPECT_EQ(ReadText(path), std::string("0123\0\0\0\0", 8));

  HANDLE reader = Create(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(reader);

  // Null was never a handle and h was closed above; both must be refused in the same way.
  for (const HANDLE stale : {static_cast<HANDLE>(nullptr), h}) {
    EXPECT_FALSE(SetEndOfFile(stale));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FlushFileBuffers(stale));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }

  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The rows separate a missing file from a missing parent folder, and a directory from both. The
  // first uses the path deleted just above, so it also covers deleting twice.
  const struct {
    std::string path;
    DWORD error;
  } failures[] = {
      {path, ERROR_FILE_NOT_FOUND},
      {PathOf("gone/f"), ERROR_PATH_NOT_FOUND},
      {dir_.string(), ERROR_ACCESS_DENIED},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    EXPECT_FALSE(DeleteFileA(f.path.c_str()));
    EXPECT_EQ(GetLastError(), f.error);
  }
}

// A file marked to go is removed when its handle closes (an overlapped one's
// by the disk's thread, after what was asked of it before); the mark can be
// taken back, and a handle that cannot write may not set it.
TEST_F(FilesTest, DispositionRemovesTheFileAtItsClose) {
  for (const DWORD flags : {DWORD{0}, DWORD{FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH}}) {
    SCOPED_TRACE(flags);
    const std::string gone = PathOf("gone.bin"), kept = PathOf("kept.bin");
    HANDLE a = CreateFileA(gone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
    HANDLE b = CreateFileA(kept.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    FILE_DISPOSITION_INFO remove{1}, keep{0};
    ASSERT_TRUE(SetFileInformationByHandle(a, FileDispositionInfo, &remove, sizeof(remove)));
    // The second file is marked and then unmarked, so its close must leave it in place, while the
    // first one keeps its mark.
    ASSERT_TRUE(SetFileInformationByHandle(b, FileDispositionInfo, &remove, sizeof(remove)));
    ASSERT_TRUE(SetFileInformationByHandle(b, FileDispositionInfo, &keep, sizeof(keep)));
    EXPECT_TRUE(std::filesystem::exists(gone)) << "removed before its close";
    ASSERT_TRUE(CloseHandle(a));
    if (flags != 0) {
      // The disk does what it is asked in order: once a write asked after
      // the close is answered, the close and the removal are done.
      OVERLAPPED after{};
      const LPOVERLAPPED_COMPLETION_ROUTINE ignore = [](DWORD, DWORD, LPOVERLAPPED) {};
      // The routine is empty because just the fact that it runs matters. The alertable wait lets
      // it run, and it also keeps the local OVERLAPPED alive until the write is finished with it.
      ASSERT_TRUE(WriteFileEx(b, "x", 1, &after, ignore));
      ASSERT_EQ(SleepEx(INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
    }
    EXPECT_FALSE(std::filesystem::exists(gone));
    ASSERT_TRUE(CloseHandle(b));
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove(kept);
  }
  HANDLE readOnly =
      CreateFileA(PathOf("ro.bin").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  FILE_DISPOSITION_INFO remove{1};
  EXPECT_FALSE(SetFileInformationByHandle(readOnly, FileDispositionInfo, &remove, sizeof(remove)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The handle is still the read-only one, but the error changes from access denied to invalid
  // parameter, so the size is checked before the access.
  EXPECT_FALSE(SetFileInformationByHandle(readOnly, FileDispositionInfo, &remove, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(readOnly);
}

TEST_F(FilesTest, UnusablePathsFailWithFittingErrors) {
  std::filesystem::create_directory(dir_ / "folder");
  WriteText(PathOf("plain"), "x");
  struct Case {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  // A folder that exists is refused with access denied for reading as well as for writing. A
  // missing parent and a parent that is a plain file both count as a path not found, whether or
  // not the disposition may create files.
  const Case cases[] = {
      {"", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {PathOf("folder"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {PathOf("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {PathOf("gone/take.wav"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {PathOf("gone/take.wav"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {PathOf("plain/take.wav"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Create(c.path, c.access, 0, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS may create the file but must not create the folders leading to it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone"));
}

TEST_F(FilesTest, WriteSeekReadRoundTrip) {
  HANDLE h = Create(PathOf("rw"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(h, "abcdefgh", 8, &count, nullptr));
  EXPECT_EQ(count, 8u);

  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  // Writing two bytes at 2 leaves the position at 4. The moves that follow give 8 - 3 = 5 and then
  // 5 - 1 = 4; going back 5 from there would land on -1, which is refused.
  ASSERT_TRUE(WriteFile(h, "XY", 2, &count, nullptr));
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 5u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 4u);
  // A move before the start fails and leaves the position where it was.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));

  char buffer[16] = {};
  // Sixteen bytes are asked for and four remain, from position 4 to the end. A short read is a
  // success, and so is the next one at the end of the file, with a count of 0; callers detect the
  // end by the count, not by a failure.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "efgh");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(ReadFile(h, buffer, 8, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "abXYefgh");
  EXPECT_TRUE(CloseHandle(h));

  // Each handle keeps to the access it asked for.
  HANDLE reader = Create(PathOf("rw"), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(reader, "z", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(reader));
  HANDLE writer = Create(PathOf("rw"), GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(writer));
}

// A sparse file just past 4 GiB: sizes and positions need their high parts.
TEST_F(FilesTest, OffsetsBeyondFourGigabytes) {
  HANDLE h = Create(PathOf("big"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The high part goes in as the upper 32 bits of the distance and comes back as those of the new
  // position. High 1 with low 0x10 is offset 0x100000010, so one byte written there makes the size
  // 0x100000011.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(h, "!", 1, &count, nullptr));

  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x11u);
  EXPECT_EQ(sizeHigh, 1u);

  // Back by 0x12 from the end: a negative 64-bit distance, just under 4 GiB.
  high = -1;
  // 0x100000011 - 0x12 is 0xFFFFFFFF, whose low part equals INVALID_SET_FILE_POINTER. The return
  // value alone cannot tell this success from a failure, so the last error must be NO_ERROR.
  EXPECT_EQ(SetFilePointer(h, -0x12, &high, FILE_END), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  EXPECT_EQ(high, 0);
  high = 0;
  // 0xFFFFFFFF + 0x11 carries into the high part and lands on 0x100000010, where the byte was
  // written.
  EXPECT_EQ(SetFilePointer(h, 0x11, &high, FILE_CURRENT), 0x10u);
  EXPECT_EQ(high, 1);
  char byte = 0;
  ASSERT_TRUE(ReadFile(h, &byte, 1, &count, nullptr));
  EXPECT_EQ(byte, '!');

  // Without a high part there is no way to report this position, so the
  // move is refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), DWORD(NO_ERROR));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FilesTest, FileSizeLimitFailsTheWriteNotTheProcess) {
  HANDLE h = Create(PathOf("limited"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  limited.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  // By default, passing this limit raises SIGXFSZ, which ends the process, so reaching the checks
  // at all is part of the result. Of the 1500 bytes, 1000 fit: the call fails but still reports
  // them as written.
  std::string bytes(1500, 'a');
  DWORD written = 12345;
  BOOL first = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  DWORD firstError = GetLastError();
  // Copied now because the second write reuses the variable. That write starts at the limit, so
  // nothing fits and its count is 0.
  DWORD firstWritten = written;
  BOOL second = WriteFile(h, bytes.data(), 10, &written, nullptr);
  DWORD secondError = GetLastError();
  // The limit is lifted before the first expectation on the results, so that it cannot affect
  // anything the test framework writes.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_FALSE(first);
  EXPECT_EQ(firstError, DWORD(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(firstWritten, 1000u);
  EXPECT_FALSE(second);
  EXPECT_EQ(secondError, DWORD(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(std::filesystem::file_size(PathOf("limited")), 1000u);
}

TEST_F(FilesTest, FullDeviceReportsDiskFull) {
  // Every write to this device fails for lack of space. It is opened with OPEN_EXISTING because a
  // device is neither created nor cut. The count starts at 7 to show that a failed write sets it
  // to 0.
  HANDLE h = Create("/dev/full", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "/dev/full must exist for this test";
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(h, "data", 4, &written, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FilesTest, HandlesAreNeverReused) {
  HANDLE first = Create(PathOf("a"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = Create(PathOf("a"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  // A descriptor number may come back as soon as it is closed, so a handle must not simply be one.
  // Otherwise the stale handle below would write into the newly opened file.
  EXPECT_NE(second, first);

  DWORD written = 0;
  EXPECT_FALSE(WriteFile(first, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(first, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(SetFilePointer(first, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));

  // A reset forgets the open file and its lock, but not which handles were
  // handed out.
  platform::testing::Reset();
  EXPECT_FALSE(CloseHandle(second));
  // The second handle was still open without sharing when the reset came, so this open succeeds
  // only if its lock was dropped too.
  HANDLE third = Create(PathOf("a"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(third, INVALID_HANDLE_VALUE);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_TRUE(CloseHandle(third));
}

TEST(ErrorFromErrno, MapsWriteFailures) {
  // Several errno values share one answer: a full disk and a used-up quota, or missing rights and
  // a read-only file system. ENOENT maps to a missing file, though a missing parent folder gives
  // the same errno; the path-not-found that the tests above expect there has to be worked out by
  // the caller.
  const std::pair<int, DWORD> cases[] = {
      {0, ERROR_SUCCESS},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {EIO, ERROR_WRITE_FAULT},
      {EACCES, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& [err, expected] : cases) {
    EXPECT_EQ(platform::ErrorFromErrno(err), expected) << "errno " << err;
  }
}

}  // namespace

namespace {

struct Completion {
  DWORD error;
  DWORD transferred;
  LPOVERLAPPED overlapped;
};
// The list lives for the whole process and is built on first use. It carries over from one test to
// the next unless cleared.
std::vector<Completion>& Completions() {
  static std::vector<Completion> done;
  return done;
}
// A completion routine gets no context argument, so it can report only through shared state. The
// OVERLAPPED pointer tells which write finished.
void CALLBACK NoteCompletion(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  Completions().push_back({error, transferred, overlapped});
}

// Splits a 64-bit offset into the two halves that an OVERLAPPED carries: 0x100000004 becomes
// Offset 4 and OffsetHigh 1. Its callers are compiled only for the virtual clock, hence the
// attribute.
[[maybe_unused]] OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

#if !TINDREL_REAL_DISK
// On the virtual clock only (real_disk_test.cpp asks the same of the real
// thread, without the timing).
// Overlapped writes land at their offsets and complete only through a loop
// or an alertable wait, in order; written through, the writes that waited
// together share one sync, which comes before any of them completes.
TEST_F(FilesTest, OverlappedWritesCompleteInOrderAfterOneSyncPerBatch) {
  namespace pt = platform::testing;
  Completions().clear();
  const std::string path = PathOf("overlapped.bin");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  pt::RecordFileOperations();
  pt::SetSyncDelay(500);
  // The offsets deliberately differ from the order of submission, so ordering by offset would show
  // up in the checks below. These locals must outlive their writes, since the platform hands their
  // addresses back on completion.
  OVERLAPPED first = At(4), second = At(0), third = At(8);
  ASSERT_TRUE(WriteFileEx(file, "bbbb", 4, &first, &NoteCompletion));
  // This zero wait lets the first write start as a batch of its own. The next two arrive while its
  // sync is under way and so form the second batch.
  ASSERT_EQ(SleepEx(0, TRUE), 0u) << "a completion ran before its sync's time";
  ASSERT_TRUE(WriteFileEx(file, "aaaa", 4, &second, &NoteCompletion));
  ASSERT_TRUE(WriteFileEx(file, "cccc", 4, &third, &NoteCompletion));
  EXPECT_TRUE(Completions().empty());
  ASSERT_EQ(SleepEx(2000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  ASSERT_EQ(Completions().size(), 1u);
  // One wait delivers both remaining completions, taking the count from 1 to 3. The first sync
  // ends at 500 and the second, which starts only then, at 1000.
  ASSERT_EQ(SleepEx(2000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(pt::Now(), 1000u) << "the second batch waited for the first";
  ASSERT_EQ(Completions().size(), 3u);
  const LPOVERLAPPED order[] = {&first, &second, &third};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Completions()[i].overlapped, order[i]);
    EXPECT_EQ(Completions()[i].error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Completions()[i].transferred, 4u);
  }
  using Kind = pt::FileOperation::Kind;
  std::vector<Kind> kinds;
  for (const pt::FileOperation& op : pt::FileOperations()) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kWrite, Kind::kSync, Kind::kWrite, Kind::kWrite, Kind::kSync}));
  // Entry 2 follows the first batch's write and sync, so it is the write submitted second, at
  // offset 0.
  EXPECT_EQ(pt::FileOperations()[2].offset, 0u) << "a batch goes in the order submitted";

  // A failed sync confirms nothing of its batch.
  pt::FailFileCall(pt::FileCall::kFdatasync, EIO);
  OVERLAPPED fourth = At(12);
  ASSERT_TRUE(WriteFileEx(file, "dddd", 4, &fourth, &NoteCompletion));
  ASSERT_EQ(SleepEx(INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  ASSERT_EQ(Completions().size(), 4u);
  // The injected EIO arrives as a write fault with a count of 0, even though the bytes did reach
  // the file, as the final contents show. After such an error a caller must treat the data as
  // unconfirmed, not as absent.
  EXPECT_EQ(Completions()[3].error, static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_EQ(Completions()[3].transferred, 0u);

  // Closing with a write in flight lets it finish; its routine still runs,
  // from the loop.
  OVERLAPPED fifth = At(16);
  ASSERT_TRUE(WriteFileEx(file, "eeee", 4, &fifth, &NoteCompletion));
  ASSERT_TRUE(CloseHandle(file));
  // The handle is already closed, and no alertable wait is used here. Running the loop for 1000
  // covers the 500 the sync takes.
  pt::RunFor(1000);
  ASSERT_EQ(Completions().size(), 5u);
  EXPECT_EQ(Completions()[4].transferred, 4u);
  EXPECT_EQ(ReadText(path), "aaaabbbbccccddddeeee");
}
#endif

TEST_F(FilesTest, OverlappedWriteArgumentsAreChecked) {
  const std::string path = PathOf("checked.bin");
  HANDLE plain = Create(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  HANDLE readOnly = CreateFileA(PathOf("read.bin").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                                FILE_FLAG_OVERLAPPED, nullptr);
  HANDLE overlappedFile = CreateFileA(PathOf("ov.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_FLAG_OVERLAPPED, nullptr);
  OVERLAPPED overlapped{};
  struct Case {
    const char* what;
    HANDLE file;
    const void* buffer;
    LPOVERLAPPED overlapped;
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
    DWORD error;
  };
  // Each row spoils one argument and keeps the others valid, so its error can be put down to that
  // argument alone. One OVERLAPPED can serve them all because no row's write is accepted.
  const Case cases[] = {
      {"no such handle", reinterpret_cast<HANDLE>(0x5), "x", &overlapped, &NoteCompletion,
       ERROR_INVALID_HANDLE},
      {"not opened overlapped", plain, "x", &overlapped, &NoteCompletion, ERROR_INVALID_PARAMETER},
      {"no OVERLAPPED", overlappedFile, "x", nullptr, &NoteCompletion, ERROR_INVALID_PARAMETER},
      {"no routine", overlappedFile, "x", &overlapped, nullptr, ERROR_INVALID_PARAMETER},
      {"no buffer", overlappedFile, nullptr, &overlapped, &NoteCompletion, ERROR_INVALID_PARAMETER},
      {"read only", readOnly, "x", &overlapped, &NoteCompletion, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(WriteFileEx(c.file, c.buffer, 1, c.overlapped, c.routine));
    EXPECT_EQ(GetLastError(), c.error);
  }
  for (HANDLE h : {plain, readOnly, overlappedFile}) CloseHandle(h);
}

}  // namespace
