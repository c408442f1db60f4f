# A private PulseAudio server whose default source carries a steady 440 Hz
# tone, for tests and benchmarks that need real capture. Source this file.
#
#   tindrel_pulse_start DIR  starts the server with everything it keeps
#                            (socket, runtime folder, home, logs, process
#                            ids) inside DIR, plays the tone into it and
#                            waits until the tone comes out of the default
#                            source. Exports PULSE_SERVER and
#                            PULSE_RUNTIME_PATH for the clients, and writes
#                            the same as export lines to DIR/env. Returns
#                            non-zero, with everything it started stopped
#                            again, when a tool is missing or the server or
#                            tone does not come up in time.
#   tindrel_pulse_start DIR --no-source
#                            the same server with no sink, no source and no
#                            tone, for tests of what a client meets when
#                            there is nothing to record from.
#   tindrel_pulse_stop DIR   stops the tone player and the server; safe to
#                            call twice, or after the server has died.
#
# The server's process id is in DIR/server.pid (a test that kills the
# server reads it there). The tone is played into the null sink
# TINDREL_PULSE_SINK and comes back through the source TINDREL_PULSE_SOURCE,
# a remap of the sink's monitor, which is the default source.
#
# module-sine-source is not used because it hands its tone over in bursts of
# about two seconds; a null sink fed at a low latency gives a steady stream.

TINDREL_PULSE_SINK=tindrel_tone
TINDREL_PULSE_SOURCE=tindrel_mic

. "$(dirname "${BASH_SOURCE[0]}")/../lib/processes.sh"

_tindrel_pulse_answers() {
  timeout 5 pactl info >/dev/null 2>&1
}

tindrel_pulse_stop() {
  local dir=$1
  tindrel_stop_pid_file "$dir/tone.pid"
  tindrel_stop_pid_file "$dir/server.pid"
}

tindrel_pulse_start() {
  local dir=$1
  local devices=yes
  if [ "${2:-}" = --no-source ]; then
    devices=no
  fi
  tindrel_require_tools pulseaudio pactl parec sox timeout od awk || return 1
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd)
  mkdir -p "$dir/home" "$dir/xdg" "$dir/runtime" "$dir/state"
  chmod 700 "$dir/xdg" "$dir/runtime"
  rm -f "$dir/native"

  echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1" >"$dir/server.pa"
  if [ "$devices" = yes ]; then
    cat >>"$dir/server.pa" <<PA
load-module module-null-sink sink_name=$TINDREL_PULSE_SINK rate=22050 channels=1 format=s16le
load-module module-remap-source source_name=$TINDREL_PULSE_SOURCE master=$TINDREL_PULSE_SINK.monitor
set-default-sink $TINDREL_PULSE_SINK
set-default-source $TINDREL_PULSE_SOURCE
PA
  fi

  # The server gets a home and runtime folder of its own, no display and no
  # session bus, so that it neither touches the user's sound set-up nor
  # launches a bus daemon that would outlive it.
  env -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg" XDG_CONFIG_HOME="$dir/home/.config" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
    --use-pid-file=no --log-target=stderr -F "$dir/server.pa" \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/server.pid"

  tindrel_export_pulse_env "$dir"

  if ! tindrel_wait_for 15 _tindrel_pulse_answers; then
    echo "tindrel: the private PulseAudio server did not start; its log:" >&2
    cat "$dir/server.log" >&2
    tindrel_pulse_stop "$dir"
    return 1
  fi
  if [ "$devices" = no ]; then
    return 0
  fi

  tindrel_play_tone "$TINDREL_PULSE_SINK" "$dir"

  if ! tindrel_wait_for 20 tindrel_tone_flows; then
    echo "tindrel: the test tone does not reach the default source; the logs:" >&2
    cat "$dir/tone.log" "$dir/server.log" >&2
    tindrel_pulse_stop "$dir"
    return 1
  fi
}
