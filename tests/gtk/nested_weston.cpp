#include "tests/gtk/nested_weston.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testdisplay {

namespace {

constexpr int kStartLimitMs = 10000;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class Weston {
 public:
  ~Weston() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  std::string Start() {
    if (started_) return error_;
    started_ = true;
    error_ = Launch();
    return error_;
  }

 private:
  std::string Launch() {
    if (!getenv("DISPLAY")) return "weston needs the private X server first";
    char folder[] = "/tmp/tindrel-weston-XXXXXX";
    if (!mkdtemp(folder)) return std::string("mkdtemp: ") + std::strerror(errno);
    folder_ = folder;
    chmod(folder, 0700);
    // No panel, no lock and no animation: nothing but the test's window
    // draws.
    std::ofstream(folder_ + "/weston.ini")
        << "[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nanimation=none\n"
           "startup-animation=none\n";
    const std::string socket = "tindrel-test-" + std::to_string(getpid());
    const std::string config = "--config=" + folder_ + "/weston.ini";
    const std::string socketArg = "--socket=" + socket;
    const char* argv[] = {"weston",          config.c_str(),  "--backend=x11-backend.so",
                          socketArg.c_str(), "--use-pixman",  "--width=1024",
                          "--height=768",    "--idle-time=0", nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
      execvp("weston", const_cast<char**>(argv));
      _exit(127);
    }
    if (pid_ < 0) {
      pid_ = 0;
      return std::string("cannot start weston: ") + std::strerror(errno);
    }
    const std::string path = folder_ + "/" + socket;
    struct stat info {};
    for (const int64_t deadline = NowMs() + kStartLimitMs; stat(path.c_str(), &info) != 0;) {
      if (NowMs() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
        return "weston did not open its socket in time (is it installed?)";
      }
      usleep(10000);  // waiting for another process, not for the program under test
    }
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("GDK_BACKEND", "wayland", 1);
    return {};
  }

  bool started_ = false;
  std::string error_;
  std::string folder_;
  pid_t pid_ = 0;
};

}  // namespace

std::string StartNestedWeston() {
  static Weston weston;
  return weston.Start();
}

}  // namespace testdisplay
