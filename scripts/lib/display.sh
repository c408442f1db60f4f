# A virtual X display with a window manager, for running the real window
# where there is no desktop. Sourced by the end-to-end tests, the screenshot
# and the benchmark.
#
#   tindrel_display_start DIR   starts Xvfb on a free display number and
#                               openbox on it, exports DISPLAY, and keeps the
#                               process ids and logs in DIR; returns non-zero
#                               (with everything it started stopped again)
#                               when either does not come up in time.
#   tindrel_wayland_start DIR   starts Xvfb and, instead of openbox, the
#                               weston compositor in one screen-sized X
#                               window on it; exports DISPLAY (for xdotool
#                               and screenshots, which keep working on the
#                               X side), WAYLAND_DISPLAY and
#                               GDK_BACKEND=wayland (for the program).
#                               Needs XDG_RUNTIME_DIR set: weston's socket
#                               lives there.
#   tindrel_weston_start DIR [WIDTH HEIGHT]
#                               only weston, in a window of that size
#                               (default 1024 768) on the X display that
#                               DISPLAY names; exports WAYLAND_DISPLAY and
#                               GDK_BACKEND=wayland. Needs XDG_RUNTIME_DIR.
#   tindrel_weston_stop DIR     stops that weston; safe to call twice.
#   tindrel_display_stop DIR    stops what either started; safe to call
#                               twice.
#
# A window manager is needed because without one GTK only gets keyboard
# input under the pointer, and the close box (WM_DELETE_WINDOW) has nobody
# to send it. Under weston there is none on the X side: weston's window is
# the only X client, covers the whole screen so the pointer is always on it,
# and openbox would close all of weston on Alt+F4. One weston per X
# display: its socket is named after the display.

. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

_tindrel_display_ready() {
  [ -s "$1/display" ]
}

_tindrel_wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

_tindrel_xvfb_start() {
  local dir=$1 size=${2:-1024x768}
  mkdir -p "$dir"
  rm -f "$dir/display"
  # Xvfb picks a free display number itself and writes it to fd 3 once it
  # accepts connections, so parallel runs never race for a number.
  Xvfb -displayfd 3 -screen 0 ${size}x24 -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  if ! tindrel_wait_for 15 _tindrel_display_ready "$dir"; then
    echo "tindrel: Xvfb did not start; its log:" >&2
    cat "$dir/xvfb.log" >&2
    tindrel_display_stop "$dir"
    return 1
  fi
  DISPLAY=:$(tr -dc 0-9 <"$dir/display")
  export DISPLAY
}

tindrel_display_start() {
  local dir=$1
  tindrel_require_tools Xvfb openbox xprop || return 1
  _tindrel_xvfb_start "$dir" || return 1
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  if ! tindrel_wait_for 15 _tindrel_wm_ready; then
    echo "tindrel: openbox did not start on $DISPLAY; its log:" >&2
    cat "$dir/openbox.log" >&2
    tindrel_display_stop "$dir"
    return 1
  fi
}

# The colour weston paints behind the windows: not black, so that the only
# black box on the screen is the scope, and not a colour the program uses.
TINDREL_WESTON_BACKGROUND=405060

# True once weston has painted its background near the right edge of its X
# window, which it does when the shell is up. Halfway down: a window
# manager's title bar may push the bottom rows off the screen, and weston's
# pointer starts in the middle.
_tindrel_weston_ready() {
  local socket=$1 width=$2 height=$3 window
  [ -S "$XDG_RUNTIME_DIR/$socket" ] || return 1
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Weston Compositor"/ { print $1; exit }')
  [ -n "$window" ] &&
    import -window "$window" -crop "1x1+$((width - 4))+$((height / 2))" -depth 8 txt:- 2>/dev/null |
    grep -qi "#$TINDREL_WESTON_BACKGROUND"
}

tindrel_weston_start() {
  local dir=$1 width=${2:-1024} height=${3:-768}
  tindrel_require_tools weston import xwininfo || return 1
  if [ -z "${DISPLAY:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    echo "tindrel: weston needs DISPLAY and XDG_RUNTIME_DIR" >&2
    return 1
  fi
  mkdir -p "$dir"
  # No panel, lock screen, on-screen keyboard, animations or idle blanking:
  # each would move or hide what the tests look at.
  cat >"$dir/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-color=0xff$TINDREL_WESTON_BACKGROUND
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[input-method]
path=
INI
  # Named after the X display, so weston and the display go together.
  local socket
  socket=tindrel-$(echo "$DISPLAY" | tr -dc 0-9)
  rm -f "$XDG_RUNTIME_DIR/$socket"
  weston --backend=x11-backend.so --use-pixman --width="$width" --height="$height" \
    --socket="$socket" --config="$dir/weston.ini" \
    </dev/null >"$dir/weston.log" 2>&1 &
  echo $! >"$dir/weston.pid"
  if ! tindrel_wait_for 20 _tindrel_weston_ready "$socket" "$width" "$height"; then
    echo "tindrel: weston did not start on $DISPLAY; its log:" >&2
    cat "$dir/weston.log" >&2
    tindrel_weston_stop "$dir"
    return 1
  fi
  WAYLAND_DISPLAY=$socket
  GDK_BACKEND=wayland
  export WAYLAND_DISPLAY GDK_BACKEND
}

tindrel_weston_stop() {
  tindrel_stop_pid_file "$1/weston.pid"
}

tindrel_wayland_start() {
  local dir=$1
  tindrel_require_tools Xvfb || return 1
  # weston's X backend turns pointer motion into steps from where the
  # pointer last entered its window, so it follows xdotool only after an
  # enter. The screen is 8 rows taller than weston's window: the pointer
  # can leave it there and come back in at the place it is meant to be.
  _tindrel_xvfb_start "$dir" 1024x776 || return 1
  # The X window is as large as the screen, so weston's coordinates are the
  # screen's and xdotool positions land where the screenshots show them.
  if ! tindrel_weston_start "$dir" 1024 768; then
    tindrel_display_stop "$dir"
    return 1
  fi
}

tindrel_display_stop() {
  local dir=$1
  tindrel_weston_stop "$dir"
  tindrel_stop_pid_file "$dir/openbox.pid"
  tindrel_stop_pid_file "$dir/xvfb.pid"
}
