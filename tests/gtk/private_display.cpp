#include "tests/gtk/private_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testdisplay {

namespace {

constexpr int kStartLimitMs = 10000;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class Server {
 public:
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home_, ignored);
    }
  }

  std::string Start(int width, int height) {
    if (started_) return error_;
    started_ = true;
    error_ = Launch(width, height);
    return error_;
  }

 private:
  std::string Launch(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",      nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the test, however the test ends, and keeps
      // quiet on the test's output.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execvp("Xvfb", const_cast<char**>(argv));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      pid_ = 0;
      return std::string("cannot start Xvfb: ") + std::strerror(errno);
    }
    // Xvfb writes the display number it chose, then a newline.
    std::string number;
    const int64_t deadline = NowMs() + kStartLimitMs;
    while (number.empty() || number.back() != '\n') {
      const int64_t left = deadline - NowMs();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n')
      return "Xvfb did not report a display in time (is it installed?)";
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);

    // Nothing of the desktop session may leak in or be written to.
    char folder[] = "/tmp/tindrel-gtk-test-XXXXXX";
    if (!mkdtemp(folder)) return std::string("mkdtemp: ") + std::strerror(errno);
    home_ = folder;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      setenv(name, folder, 1);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("GDK_BACKEND");
    return {};
  }

  bool started_ = false;
  std::string error_;
  std::string home_;
  pid_t pid_ = 0;
};

}  // namespace

std::string Start(int width, int height) {
  static Server server;
  return server.Start(width, height);
}

void PressKeys(GdkWindow* window, std::initializer_list<guint> keys, bool alt) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  XSetInputFocus(display, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
  const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
  if (alt) XTestFakeKeyEvent(display, altKey, True, CurrentTime);
  for (guint key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  if (alt) XTestFakeKeyEvent(display, altKey, False, CurrentTime);
  XFlush(display);
}

}  // namespace testdisplay
