# A virtual X display with a window manager, or weston in one, for shell
# scripts: the harness's display parts (tindrel_harness/x11.py beside this
# file), which say why each is set up as it is. Source this file.
#
#   tindrel_display_start DIR   Xvfb on a free display number with openbox;
#                               exports DISPLAY.
#   tindrel_wayland_start DIR   Xvfb with weston in one screen-sized window
#                               instead; exports DISPLAY, WAYLAND_DISPLAY and
#                               GDK_BACKEND=wayland. Needs XDG_RUNTIME_DIR.
#   tindrel_weston_start DIR [WIDTH HEIGHT]
#                               only weston, in a window of that size
#                               (default 1024 768) on the X display that
#                               DISPLAY names; exports WAYLAND_DISPLAY and
#                               GDK_BACKEND=wayland. Needs XDG_RUNTIME_DIR.
#   tindrel_weston_stop DIR     stops that weston; safe to call twice.
#   tindrel_display_stop DIR    stops what either started; safe to call
#                               twice.
# The process ids and logs are kept in DIR (DIR/xvfb.pid, ...); a start
# that fails returns non-zero with nothing left running.

TINDREL_HARNESS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tindrel-harness"

_tindrel_harness_start() {
  local exports
  exports=$("$TINDREL_HARNESS" start "$@") || return 1
  eval "$exports"
}

tindrel_display_start() {
  _tindrel_harness_start x11 "$1"
}

tindrel_wayland_start() {
  _tindrel_harness_start wayland "$1"
}

tindrel_weston_start() {
  _tindrel_harness_start weston "$1" ${2:+--size "${2}x${3}"}
}

tindrel_weston_stop() {
  "$TINDREL_HARNESS" stop weston "$1"
}

tindrel_display_stop() {
  "$TINDREL_HARNESS" stop x11 "$1"
}
