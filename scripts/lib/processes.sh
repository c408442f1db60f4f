# Waiting with a deadline and stopping what a script started. Sourced by the
# display and sound-server helpers.
#
#   tindrel_wait_for SECONDS COMMAND...   polls COMMAND every 0.1 s until it
#                                         succeeds; fails after SECONDS.
#   tindrel_stop_pid_file FILE            stops the process whose id is in
#                                         FILE and waits (bounded) for it.

tindrel_wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.1
  done
}

tindrel_stop_pid_file() {
  local file=$1
  [ -s "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  rm -f "$file"
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}
