# Debian packages the project needs, and the one function that installs
# whichever of them are missing. Sourced by scripts/test and scripts/run.
#
#   tindrel_ensure_packages PKG...   installs the missing ones with apt-get,
#                                    through sudo when not root; a machine that
#                                    has them all does no apt work at all.

# Compiler, build system and the libraries the program and its tests link.
TINDREL_BUILD_PACKAGES=(cmake g++ make pkg-config libgtk-3-dev libpulse-dev
  libgtest-dev libgmock-dev libxtst-dev libx11-dev)

# What the tests run: the formatter whose style the sources must keep, a
# private sound server with a test tone, a virtual
# display with a window manager, the input driver, screenshots and readers
# for the recorded files; a private session bus, the accessibility bus and
# a client that reads the window through it.
TINDREL_TEST_PACKAGES=(clang-format pulseaudio pulseaudio-utils sox libsox-fmt-pulse xvfb
  openbox xdotool imagemagick python3 x11-utils dbus-daemon at-spi2-core python3-pyatspi)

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
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086  # one word per package
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}
