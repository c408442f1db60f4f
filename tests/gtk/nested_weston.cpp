/*
 * Has bash source scripts/lib/display.sh and run a function from it, reads the socket name back
 * through a pipe and puts it in this process's environment. One static object owns the compositor:
 * the first call launches it, and later calls get the stored outcome, whatever size they ask for.
 * At normal process exit its destructor stops weston first and removes the runtime folder after
 * that.
 */
#include "tests/gtk/nested_weston.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testdisplay {

namespace {

// Arguments go to bash as positional parameters, never through its parser.
std::string Quote(const std::string& text) {
  // A single quote inside closes the quoting, adds an escaped quote and opens it again, so it's
  // becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The line is parsed by sh and then by bash. Bash sees the word helper as $0, the script path as
// $1 and the folder as $2, while extra is pasted into the command text, so it must be valid shell
// code.
std::string Helper(const std::string& function, const std::string& folder, const std::string& extra) {
  return "bash -c " + Quote(". \"$1\" && " + function + " \"$2\" " + extra) + " helper " +
         Quote(std::string(TINDREL_SOURCE_DIR) + "/scripts/lib/display.sh") + " " + Quote(folder);
}

class Weston {
 public:
  ~Weston() {
    if (folder_.empty()) return;
    if (launched_) {
      const std::string stop = Helper("tindrel_weston_stop", folder_, "");
      if (system(stop.c_str()) != 0) fprintf(stderr, "could not stop weston in %s\n", folder_.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Start(int width, int height) {
    // A failed launch is not tried again; its error is returned each time.
    if (started_) return error_;
    started_ = true;
    error_ = Launch(width, height);
    return error_;
  }

 private:
  std::string Launch(int width, int height) {
    if (!getenv("DISPLAY")) return "weston needs the private X server first";
    char folder[] = "/tmp/tindrel-weston-XXXXXX";
    if (!mkdtemp(folder)) return std::string("mkdtemp: ") + std::strerror(errno);
    folder_ = folder;
    chmod(folder, 0700);
    // Set before popen, because the helper inherits this environment.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    // The helper's own messages go to the test's output; only the socket
    // name comes back on stdout.
    const std::string command = Helper(
        "tindrel_weston_start", folder_,
        std::to_string(width) + " " + std::to_string(height) + " >&2 && printf %s \"$WAYLAND_DISPLAY\"");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string("popen: ") + std::strerror(errno);
    std::string socket;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) socket.append(buffer, n);
    const int status = pclose(pipe);
    launched_ = true;  // whatever it managed to start is stopped again
    if (status != 0 || socket.empty()) return "tindrel_weston_start failed (see its messages above)";
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("GDK_BACKEND", "wayland", 1);
    return {};
  }

  bool started_ = false;
  bool launched_ = false;
  std::string error_;
  std::string folder_;
};

}  // namespace

std::string StartNestedWeston(int width, int height) {
  static Weston weston;
  return weston.Start(width, height);
}

}  // namespace testdisplay
