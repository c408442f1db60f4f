# A private PipeWire server with its PulseAudio-compatible server, for the
# benchmark and the sound-server tests: the PipeWire core, WirePlumber and
# pipewire-pulse (the pipewire binary with the pipewire-pulse.conf it
# ships), a private runtime
# folder and a session bus of their own, and a null sink whose monitor plays
# the same 440 Hz tone as the PulseAudio test server. Source this file.
#
#   tindrel_pipewire_start DIR  starts it all inside DIR and exports
#                               PULSE_SERVER for the clients; the process
#                               ids are in DIR/*.pid.
#   tindrel_pipewire_stop DIR   stops it again.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/processes.sh"

_tindrel_pw_answers() { timeout 5 pactl info >/dev/null 2>&1; }

_tindrel_pw_tone_flows() {
  local peak
  peak=$(timeout 3 parec --raw --format=u8 --rate=22050 --channels=1 2>/dev/null |
    head -c 4410 | tail -c 2205 | od -An -tu1 -v |
    awk '{ for (i = 1; i <= NF; i++) { d = $i - 128; if (d < 0) d = -d; if (d > m) m = d } }
         END { print m + 0 }')
  [ "${peak:-0}" -gt 20 ]
}

tindrel_pipewire_stop() {
  local dir=$1 name
  for name in tone pulse wireplumber pipewire bus; do
    tindrel_stop_pid_file "$dir/$name.pid"
  done
}

tindrel_pipewire_start() {
  local dir=$1
  mkdir -p "$dir/runtime" "$dir/home" && chmod 700 "$dir/runtime" || return 1
  dir=$(cd "$dir" && pwd)
  local -a env=(env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u PULSE_RUNTIME_PATH HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
    XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.state" PIPEWIRE_RUNTIME_DIR="$dir/runtime")
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" \
    </dev/null >"$dir/bus.log" 2>&1 &
  echo $! >"$dir/bus.pid"
  tindrel_wait_for 5 test -S "$dir/bus" || return 1
  env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
  "${env[@]}" pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/pipewire.pid"
  tindrel_wait_for 5 test -S "$dir/runtime/pipewire-0" || return 1
  "${env[@]}" wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
  echo $! >"$dir/wireplumber.pid"
  "${env[@]}" pipewire -c pipewire-pulse.conf </dev/null >"$dir/pulse.log" 2>&1 &
  echo $! >"$dir/pulse.pid"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  unset PULSE_RUNTIME_PATH
  if ! tindrel_wait_for 10 _tindrel_pw_answers; then
    echo "tindrel: pipewire-pulse did not answer" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
  pactl load-module module-null-sink sink_name=tindrel_tone rate=22050 channels=1 >/dev/null
  pactl set-default-sink tindrel_tone
  pactl set-default-source tindrel_tone.monitor
  env PULSE_LATENCY_MSEC=30 \
    sox -q -n -r 22050 -c 1 -t pulseaudio tindrel_tone synth 86400 sine 440 vol 0.5 \
    </dev/null >"$dir/tone.log" 2>&1 &
  echo $! >"$dir/tone.pid"
  if ! tindrel_wait_for 20 _tindrel_pw_tone_flows; then
    echo "tindrel: the tone does not reach the default source" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
}
