# Waiting with a deadline and stopping what a script started. Sourced by the
# display and sound-server helpers.
#
#   tindrel_require_tools TOOL...         fails, saying which, when a tool
#                                         is not on PATH.
#   tindrel_tone_flows                    true when a tenth of a second read
#                                         from the default source strays
#                                         clearly from the unsigned 8-bit
#                                         midpoint.
#   tindrel_wait_for SECONDS COMMAND...   polls COMMAND every 0.1 s until it
#                                         succeeds; fails after SECONDS.
#   tindrel_stop_pid_file FILE            stops the process whose id is in
#                                         FILE and waits (bounded) for it.
#   tindrel_play_tone SINK DIR            plays the test tone into SINK.
#   tindrel_export_pulse_env DIR          points libpulse clients at the
#                                         private server in DIR.

tindrel_require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "tindrel: $tool is missing (run scripts/test once to install it)" >&2
      return 1
    fi
  done
}

tindrel_tone_flows() {
  local peak
  peak=$(timeout 3 parec --raw --format=u8 --rate=22050 --channels=1 2>/dev/null |
    head -c 2205 | od -An -tu1 -v |
    awk '{ for (i = 1; i <= NF; i++) { d = $i - 128; if (d < 0) d = -d; if (d > m) m = d } }
         END { print m + 0 }')
  [ "${peak:-0}" -gt 20 ]
}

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

# Points libpulse clients at the server whose socket ("native") and runtime
# folder lie in DIR: exported here, and written as export lines to DIR/env.
tindrel_export_pulse_env() {
  local dir=$1
  PULSE_SERVER="unix:$dir/native"
  PULSE_RUNTIME_PATH="$dir/runtime"
  export PULSE_SERVER PULSE_RUNTIME_PATH
  printf 'export PULSE_SERVER=%q\nexport PULSE_RUNTIME_PATH=%q\n' \
    "$PULSE_SERVER" "$PULSE_RUNTIME_PATH" >"$dir/env"
}

# Plays the steady 440 Hz test tone, at half of full scale so that 8-bit
# capture does not clip, into the sound server's sink SINK, in the
# background; its process id goes to DIR/tone.pid and its output to
# DIR/tone.log. A player latency of 30 ms keeps a sink's monitor flowing in
# small, even pieces.
tindrel_play_tone() {
  local sink=$1 dir=$2
  env PULSE_LATENCY_MSEC=30 \
    sox -q -n -r 22050 -c 1 -t pulseaudio "$sink" synth 86400 sine 440 vol 0.5 \
    </dev/null >"$dir/tone.log" 2>&1 &
  echo $! >"$dir/tone.pid"
}
