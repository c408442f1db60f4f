// A FUSE file system of the end-to-end tests' own: every call passes through
// to a backing folder, and a control socket tells it at run time to stall,
// slow down or fail its calls, as a network folder whose server stops
// answering, or a disk that turns read-only, would.
//
// Usage: tindrel_stalling_fs BACKING MOUNTPOINT CONTROL_SOCKET
// It runs in the foreground until SIGTERM (or SIGINT) and unmounts then; if
// it is killed, libfuse's auto_unmount helper takes the mount away. A
// stalled call whose caller is being killed ends at once with EINTR, as the
// kernel's NFS client lets a fatal signal (and only that) through to a
// server that does not answer, while a signal the caller handles interrupts
// nothing. The close the kernel makes of a caller's files once it is inside
// its exit (a flush) carries no signal and is stalled like any other call,
// as it waits for the server on NFS and sshfs: a process that leaves with a
// file open here is gone only when the stall is over. The
// control socket takes one line per connection and answers one or more:
//   stall SECONDS          every call arriving in the next SECONDS waits until
//                          they have passed
//   stall-writes SECONDS   the same for writes and syncs only
//   delay MS               every call is answered MS milliseconds late
//   fail-sync ERRNO        fsync and fdatasync fail with ERRNO (0: succeed)
//   refuse-truncate ERRNO  a change of a file's length fails with ERRNO
//   clear                  all of it off; stalled calls go on at once
//   status                 the counts: calls held by a stall, syncs that
//                          succeeded and failed, truncates refused, and for
//                          each file the size it had at its last good sync
// Each answer ends with a line "ok" (or "error WHY").
//
// Threads: libfuse serves the calls on workers of its own; one thread of
// ours serves the control socket. `g_control` is shared by all of them and
// guarded by its mutex; a stalled call sleeps in steps and reads the
// deadlines again at each, so that `clear` and the end of the session free it.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Control {
  std::mutex lock;
  Clock::time_point stallAllUntil{};
  Clock::time_point stallWritesUntil{};
  std::chrono::milliseconds delay{0};
  int syncErrno = 0;
  int truncateErrno = 0;
  long held = 0;
  long syncsOk = 0;
  long syncsFailed = 0;
  long truncatesRefused = 0;
  std::map<std::string, long long> syncedSize;  // path: size at its last good sync
};

Control g_control;
int g_backing = -1;  // the backing folder, set before the session starts

enum class Kind { kOther, kWrite };

bool SessionEnded() {
  fuse_context* context = fuse_get_context();
  return context == nullptr || context->fuse == nullptr ||
         fuse_session_exited(fuse_get_session(context->fuse));
}

// Whether the calling thread is being killed: the kernel tells the file
// system of any signal, but only a fatal one ends a call (SIGKILL pending,
// as every thread of a process being killed has it until it leaves the
// call; a thread already inside its exit has none, and is told nothing).
bool CallerKilled() {
  if (!fuse_interrupted()) return false;
  fuse_context* context = fuse_get_context();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(context->pid));
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return true;
  bool killed = false;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long mask = 0;
    if ((std::sscanf(line, "SigPnd: %llx", &mask) == 1 || std::sscanf(line, "ShdPnd: %llx", &mask) == 1) &&
        (mask & (1ull << (SIGKILL - 1))) != 0) {
      killed = true;
    }
  }
  std::fclose(status);
  return killed;
}

// Waits until `until`, in steps; false when the caller was killed.
bool SleepUntil(Clock::time_point until) {
  while (Clock::now() < until) {
    if (CallerKilled() || SessionEnded()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(10)));
  }
  return true;
}

// Every call comes through here first: it waits out the delay and any stall
// that covers it. Returns 0, or -EINTR when the caller was interrupted.
int Arrive(Kind kind) {
  const auto arrived = Clock::now();
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> hold(g_control.lock);
    delay = g_control.delay;
  }
  if (!SleepUntil(arrived + delay)) return -EINTR;
  bool counted = false;
  while (true) {
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> hold(g_control.lock);
      until = g_control.stallAllUntil;
      if (kind == Kind::kWrite && g_control.stallWritesUntil > until) until = g_control.stallWritesUntil;
      if (Clock::now() >= until) return 0;
      if (!counted) ++g_control.held;
      counted = true;
    }
    // A stall made longer or cleared meanwhile is read again.
    if (!SleepUntil(std::min(until, Clock::now() + std::chrono::milliseconds(50)))) return -EINTR;
  }
}

// The backing folder's name for a path of the mount ("/a" is "a", "/" is ".").
const char* Relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int Result(int value) { return value < 0 ? -errno : value; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  if (fi != nullptr) return Result(fstat(static_cast<int>(fi->fh), st));
  return Result(fstatat(g_backing, Relative(path), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(faccessat(g_backing, Relative(path), mask, 0));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  const int fd = openat(g_backing, Relative(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return -error;
  }
  while (dirent* entry = readdir(dir)) {
    if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

int MakeDir(const char* path, mode_t mode) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(mkdirat(g_backing, Relative(path), mode));
}

int Unlink(const char* path) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(unlinkat(g_backing, Relative(path), 0));
}

int RemoveDir(const char* path) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(unlinkat(g_backing, Relative(path), AT_REMOVEDIR));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  if (flags != 0) return -EINVAL;
  return Result(renameat(g_backing, Relative(from), g_backing, Relative(to)));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info*) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(fchmodat(g_backing, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(fchownat(g_backing, Relative(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info*) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(utimensat(g_backing, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kWrite)) return interrupted;
  {
    std::lock_guard<std::mutex> hold(g_control.lock);
    if (g_control.truncateErrno != 0) {
      ++g_control.truncatesRefused;
      return -g_control.truncateErrno;
    }
  }
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(g_backing, Relative(path), O_WRONLY);
  if (fd < 0) return -errno;
  const int result = Result(ftruncate(fd, size));
  close(fd);
  return result;
}

int Open(const char* path, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  const int fd = openat(g_backing, Relative(path), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  const int fd = openat(g_backing, Relative(path), fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(static_cast<int>(pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kWrite)) return interrupted;
  return Result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int StatFs(const char*, struct statvfs* st) {
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return Result(fstatvfs(g_backing, st));
}

int Flush(const char*, fuse_file_info*) {
  // Every close sends one and waits for it, the kernel's own at a caller's
  // exit too.
  if (const int interrupted = Arrive(Kind::kOther)) return interrupted;
  return 0;
}

int Release(const char*, fuse_file_info* fi) {
  // The kernel does not wait for a release; it is never stalled.
  close(static_cast<int>(fi->fh));
  return 0;
}

// A failure set by the control, counted; 0 when the sync may go on.
int SyncRefusal() {
  std::lock_guard<std::mutex> hold(g_control.lock);
  if (g_control.syncErrno == 0) return 0;
  ++g_control.syncsFailed;
  return g_control.syncErrno;
}

int Sync(const char* path, int dataOnly, fuse_file_info* fi) {
  if (const int interrupted = Arrive(Kind::kWrite)) return interrupted;
  if (const int refused = SyncRefusal()) return -refused;
  const int fd = static_cast<int>(fi->fh);
  struct stat st = {};
  // What the sync covers: everything written before it was asked for.
  if (fstat(fd, &st) != 0) return -errno;
  if ((dataOnly ? fdatasync(fd) : fsync(fd)) != 0) return -errno;
  std::lock_guard<std::mutex> hold(g_control.lock);
  ++g_control.syncsOk;
  g_control.syncedSize[path] = st.st_size;
  return 0;
}

int SyncDir(const char* path, int, fuse_file_info*) {
  if (const int interrupted = Arrive(Kind::kWrite)) return interrupted;
  if (const int refused = SyncRefusal()) return -refused;
  const int fd = openat(g_backing, Relative(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  const int result = Result(fsync(fd));
  close(fd);
  if (result == 0) {
    std::lock_guard<std::mutex> hold(g_control.lock);
    ++g_control.syncsOk;
  }
  return result;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // The backing folder's own inode numbers, and no caching of names that a
  // stall would hide.
  config->use_ino = 1;
  // The kernel's word that a caller got a signal reaches the call
  // (fuse_interrupted), by SIGUSR1 to the thread that serves it.
  config->intr = 1;
  return nullptr;
}

std::string Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  double value = 0;
  in >> verb;
  const bool hasValue = static_cast<bool>(in >> value);
  std::ostringstream out;
  std::lock_guard<std::mutex> hold(g_control.lock);
  const auto now = Clock::now();
  const auto seconds = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  if (verb == "status") {
    out << "held " << g_control.held << "\nsyncs_ok " << g_control.syncsOk << "\nsyncs_failed "
        << g_control.syncsFailed << "\ntruncates_refused " << g_control.truncatesRefused << "\n";
    for (const auto& [path, size] : g_control.syncedSize) out << "synced " << size << " " << path << "\n";
  } else if (verb == "clear") {
    g_control.stallAllUntil = g_control.stallWritesUntil = now;
    g_control.delay = std::chrono::milliseconds(0);
    g_control.syncErrno = g_control.truncateErrno = 0;
  } else if (!hasValue || value < 0) {
    return "error " + verb + " needs a number\n";
  } else if (verb == "stall") {
    g_control.stallAllUntil = now + seconds;
  } else if (verb == "stall-writes") {
    g_control.stallWritesUntil = now + seconds;
  } else if (verb == "delay") {
    g_control.delay = std::chrono::milliseconds(static_cast<long>(value));
  } else if (verb == "fail-sync") {
    g_control.syncErrno = static_cast<int>(value);
  } else if (verb == "refuse-truncate") {
    g_control.truncateErrno = static_cast<int>(value);
  } else {
    return "error unknown command " + verb + "\n";
  }
  out << "ok\n";
  return out.str();
}

void ServeControl(int listener) {
  while (true) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string line;
    char c;
    while (read(client, &c, 1) == 1 && c != '\n') line += c;
    const std::string answer = Command(line);
    for (size_t done = 0; done < answer.size();) {
      const ssize_t n = write(client, answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(client);
  }
}

int Listen(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "tindrel_stalling_fs: the control socket's path is too long: %s\n", path);
    return -1;
  }
  std::strcpy(address.sun_path, path);
  unlink(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
    std::fprintf(stderr, "tindrel_stalling_fs: cannot listen on %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT CONTROL_SOCKET\n", argv[0]);
    return 2;
  }
  g_backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_backing < 0) {
    std::fprintf(stderr, "tindrel_stalling_fs: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  // libfuse signals a worker whose caller was interrupted; that must not end
  // this process (the handler only has to exist).
  struct sigaction wake = {};
  wake.sa_handler = [](int) {};
  sigaction(SIGUSR1, &wake, nullptr);
  const int listener = Listen(argv[3]);
  if (listener < 0) return 1;
  std::thread(ServeControl, listener).detach();

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.access = Access;
  operations.readdir = ReadDir;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.rename = Rename;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.utimens = SetTimes;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = Sync;
  operations.fsyncdir = SyncDir;
  operations.init = Init;

  // Foreground, several threads; auto_unmount takes the mount away however
  // this process ends.
  char name[] = "tindrel_stalling_fs";
  char foreground[] = "-f";
  char options[] = "-o";
  char mountOptions[] = "fsname=tindrel-stalling,subtype=tindrel-stalling,auto_unmount";
  char* fuseArgv[] = {name, foreground, options, mountOptions, argv[2], nullptr};
  return fuse_main(5, fuseArgv, &operations, nullptr);
}
