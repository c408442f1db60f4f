# A weston compositor nested in the current X display (DISPLAY), with a
# runtime folder and socket name of its own, for measurements on Wayland.
# Source this file.
#
#   tindrel_weston_start DIR  starts weston inside DIR and exports
#                             WAYLAND_DISPLAY and XDG_RUNTIME_DIR for its
#                             clients; its process id is in DIR/weston.pid.
#   tindrel_weston_stop DIR   stops it again.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/processes.sh"

tindrel_weston_start() {
  local dir=$1
  mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime" || return 1
  dir=$(cd "$dir" && pwd)
  # No panel and no screen lock: nothing of the shell's own draws meanwhile.
  printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nanimation=none\nstartup-animation=none\n' \
    >"$dir/weston.ini"
  local socket="tindrel-wayland-$$"
  env XDG_RUNTIME_DIR="$dir/runtime" weston --config="$dir/weston.ini" --backend=x11-backend.so \
    --socket="$socket" --use-pixman --width=1024 --height=768 --idle-time=0 \
    </dev/null >"$dir/weston.log" 2>&1 &
  echo $! >"$dir/weston.pid"
  export XDG_RUNTIME_DIR="$dir/runtime" WAYLAND_DISPLAY="$socket"
  if ! tindrel_wait_for 10 test -S "$dir/runtime/$socket"; then
    echo "tindrel: weston did not start; its log:" >&2
    cat "$dir/weston.log" >&2
    tindrel_weston_stop "$dir"
    return 1
  fi
}

tindrel_weston_stop() {
  tindrel_stop_pid_file "$1/weston.pid"
}
