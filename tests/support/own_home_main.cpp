// The main of every GoogleTest program: the tests run in a home folder of
// their own, made fresh for each run and removed after it, so that nothing a
// test uses (libpulse's cookie, GLib's settings, fontconfig's cache) writes
// into the home of whoever runs them.
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

class OwnHome {
 public:
  OwnHome() {
    const char* temporary = getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/tindrel-test-home-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "cannot make a home folder for the tests from %s: %s\n", pattern.c_str(),
                   std::strerror(errno));
      std::exit(1);
    }
    root_ = pattern;
    Set("HOME", "");
    Set("XDG_CONFIG_HOME", "/.config");
    Set("XDG_DATA_HOME", "/.local/share");
    Set("XDG_CACHE_HOME", "/.cache");
    Set("XDG_STATE_HOME", "/.local/state");
    // A runtime folder given by the caller stays: the harness's weston has
    // its socket there.
    if (!getenv("XDG_RUNTIME_DIR")) {
      Set("XDG_RUNTIME_DIR", "/runtime");
    }
  }
  ~OwnHome() { nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

 private:
  void Set(const char* name, const char* below) {
    std::string path = root_ + below;
    // Each folder on the way, private as a home's are.
    for (size_t at = root_.size(); at != std::string::npos;) {
      at = path.find('/', at + 1);
      mkdir(path.substr(0, at).c_str(), 0700);
    }
    setenv(name, path.c_str(), 1);
  }

  std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
  OwnHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
