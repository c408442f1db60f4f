# A virtual X display with a window manager, for running the real window
# where there is no desktop. Sourced by the end-to-end tests, the screenshot
# and the benchmark.
#
#   tindrel_display_start DIR   starts Xvfb on a free display number and
#                               openbox on it, exports DISPLAY, and keeps the
#                               process ids and logs in DIR; returns non-zero
#                               (with everything it started stopped again)
#                               when either does not come up in time.
#   tindrel_display_stop DIR    stops both again; safe to call twice.
#
# A window manager is needed because without one GTK only gets keyboard
# input under the pointer, and the close box (WM_DELETE_WINDOW) has nobody
# to send it.

. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

_tindrel_display_ready() {
  [ -s "$1/display" ]
}

_tindrel_wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

tindrel_display_start() {
  local dir=$1
  local tool
  for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "tindrel: $tool is missing (run scripts/test once to install it)" >&2
      return 1
    fi
  done
  mkdir -p "$dir"
  rm -f "$dir/display"
  # Xvfb picks a free display number itself and writes it to fd 3 once it
  # accepts connections, so parallel runs never race for a number.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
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
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  if ! tindrel_wait_for 15 _tindrel_wm_ready; then
    echo "tindrel: openbox did not start on $DISPLAY; its log:" >&2
    cat "$dir/openbox.log" >&2
    tindrel_display_stop "$dir"
    return 1
  fi
}

tindrel_display_stop() {
  local dir=$1
  tindrel_stop_pid_file "$dir/openbox.pid"
  tindrel_stop_pid_file "$dir/xvfb.pid"
}
