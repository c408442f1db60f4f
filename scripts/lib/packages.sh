# Debian packages the project needs, and the one function that installs
# whichever of them are missing. Sourced by the scripts under scripts/ and bench/.
#
#   tindrel_ensure_packages PKG...   installs the missing ones with apt-get,
#                                    through sudo when not root; a machine that
#                                    has them all does no apt work at all.

# Compiler, build system and the libraries the program links: all that
# scripts/run needs.
TINDREL_BUILD_PACKAGES=(cmake g++ make pkg-config libgtk-3-dev libpulse-dev libx11-dev
  libwayland-dev)

# The test framework and the libraries only the tests link.
TINDREL_TEST_BUILD_PACKAGES=(libgtest-dev libgmock-dev libxtst-dev)

# What the tests run: the formatter whose style the sources must keep,
# private sound servers with a test tone (PulseAudio, and PipeWire with its
# session manager, its PulseAudio server module from libpipewire-0.3-modules
# and a session bus; pipewire-pulse is not needed and conflicts with
# pulseaudio on some distributions), a virtual display with a window manager,
# the weston compositor, the input driver, screenshots and readers for the
# recorded files; the accessibility bus and a client that reads the window
# through it; the file system and mount tools of the slow-disk test.
TINDREL_TEST_PACKAGES=(clang-format pulseaudio pulseaudio-utils sox libsox-fmt-pulse
  pipewire pipewire-bin libpipewire-0.3-modules libspa-0.2-modules wireplumber
  dbus-daemon weston xvfb openbox xdotool imagemagick python3 x11-utils
  at-spi2-core python3-pyatspi e2fsprogs mount)

# The checks of the installed files and of the other builds: the desktop
# entry and metainfo validators, Clang, and what builds and checks the
# Debian package.
TINDREL_CHECK_PACKAGES=(desktop-file-utils appstream clang dpkg-dev debhelper lintian git)

# The other recorders the benchmark compares against.
TINDREL_BENCH_PACKAGES=(alsa-utils libasound2-plugins)

tindrel_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
      printf '%s\n' "$pkg"
    fi
  done
}

tindrel_ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "tindrel: this script installs its packages with apt-get and needs a Debian or Ubuntu system" >&2
    return 1
  fi
  local missing
  missing=$(tindrel_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local -a sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "tindrel: installing" $missing >&2
  # Another apt run on the machine (a second script, an unattended upgrade)
  # holds the lock for a while; wait for it rather than fail.
  local -a apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${sudo[@]}" "${apt[@]}" update -q
  # shellcheck disable=SC2086  # one word per package
  "${sudo[@]}" "${apt[@]}" install -y -q $missing
}
