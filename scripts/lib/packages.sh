# Debian packages the project needs, and the one function that installs
# whichever of them are missing. Sourced by the scripts under scripts/ and bench/.
#
#   tindrel_ensure_packages PKG...   installs the missing ones with apt-get,
#                                    through sudo when not root; a machine that
#                                    has them all does no apt work at all.
#   tindrel_ensure_build_deps DIR    the same for the Build-Depends of
#                                    DIR/debian/control, under the build
#                                    profiles in DEB_BUILD_PROFILES, so that
#                                    the control file stays their one list.

# Compiler, build system and the libraries the program links: all that
# scripts/run needs.
TINDREL_BUILD_PACKAGES=(cmake g++ make pkgconf libgtk-3-dev libpulse-dev libpipewire-0.3-dev libx11-dev
  libwayland-dev)

# The test framework and the libraries only the tests link (libfuse3 by the
# end-to-end tests' stalling file system).
TINDREL_TEST_BUILD_PACKAGES=(libgtest-dev libgmock-dev libxtst-dev libfuse3-dev)

# What the tests run: the formatter whose style the sources must keep,
# private sound servers with a test tone (PulseAudio, and PipeWire with its
# session manager, its PulseAudio server module from libpipewire-0.3-modules
# and a session bus; pipewire-pulse is not needed and conflicts with
# pulseaudio on some distributions), a virtual display with a window manager,
# the weston compositor, the input driver, screenshots and readers for the
# recorded files; the accessibility bus, a client that reads the window
# through it, and the screen reader with its speech server; the desktops'
# sans-serif fonts that the GTK tests run under; the file system and mount
# tools of the slow-disk test, and FUSE's mount helper for the stalling folder.
TINDREL_TEST_PACKAGES=(clang-format pulseaudio pulseaudio-utils sox libsox-fmt-pulse
  pipewire pipewire-bin libpipewire-0.3-modules libspa-0.2-modules wireplumber
  dbus-daemon weston xvfb openbox xdotool imagemagick python3 x11-utils
  at-spi2-core python3-pyatspi python3-xlib python3-gi orca speech-dispatcher
  fonts-dejavu-core fonts-noto-core fonts-cantarell e2fsprogs mount fuse3)

# What the benchmarks alone need: Mesa's software GL, for weston's GL
# renderer in the Wayland row (bench/run --weston-renderer gl).
TINDREL_BENCH_PACKAGES=(libegl-mesa0 libgl1-mesa-dri)

# What scripts/package needs beside the Build-Depends of debian/control:
# the tools that read the control file and build and check the package, and
# the compressor of the source tarballs.
TINDREL_PACKAGE_TOOLS=(build-essential dpkg-dev lintian git xz-utils)

# The clean chroot the source package is built in, from Debian's registry.
TINDREL_CHROOT_PACKAGES=(debootstrap debian-archive-keyring)

# The fresh roots of other Debian releases that scripts/check-release makes,
# and the clean clone it puts inside.
TINDREL_RELEASE_PACKAGES=(debootstrap debian-archive-keyring git util-linux mount)

# The style check: the formatter, and git for the list of sources.
TINDREL_STYLE_PACKAGES=(clang-format git)

# The checks of the installed files and of the other builds: the desktop
# entry and metainfo validators, the manual page's formatter, Clang, the
# 32-bit compilers and libraries of the i386 build, and what builds and
# checks the Debian package, also in a clean chroot.
TINDREL_CHECK_PACKAGES=(desktop-file-utils appstream groff-base clang gcc-multilib g++-multilib debhelper
  "${TINDREL_PACKAGE_TOOLS[@]}" "${TINDREL_CHROOT_PACKAGES[@]}" "${TINDREL_RELEASE_PACKAGES[@]}")

tindrel_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
      printf '%s\n' "$pkg"
    fi
  done
}

_tindrel_apt() {
  local -a sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  # Another apt run on the machine (a second script, an unattended upgrade)
  # holds the lock for a while; wait for it rather than fail. Its report goes
  # to stderr: a script's stdout is for what the script itself answers.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" >&2
}

_tindrel_need_debian() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "tindrel: this script installs its packages with apt-get and needs a Debian or Ubuntu system" >&2
    return 1
  fi
}

tindrel_ensure_packages() {
  _tindrel_need_debian || return 1
  local missing
  missing=$(tindrel_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "tindrel: installing" $missing >&2
  _tindrel_apt update -q
  # shellcheck disable=SC2086  # one word per package
  _tindrel_apt install -y -q $missing
}

tindrel_ensure_build_deps() {
  _tindrel_need_debian || return 1
  local dir
  dir=$(cd "$1" && pwd)
  tindrel_ensure_packages dpkg-dev || return 1
  # dpkg-checkbuilddeps reads DEB_BUILD_PROFILES itself.
  (cd "$dir" && dpkg-checkbuilddeps >/dev/null 2>&1) && return 0
  echo "tindrel: installing the build dependencies of $dir/debian/control" >&2
  local -a profiles=()
  if [ -n "${DEB_BUILD_PROFILES:-}" ]; then
    profiles=(-P "${DEB_BUILD_PROFILES// /,}")
  fi
  _tindrel_apt update -q
  _tindrel_apt build-dep -y -q "${profiles[@]}" "$dir"
}
