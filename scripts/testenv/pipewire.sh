# A private PipeWire session whose default source carries a steady 440 Hz
# tone, reached through PipeWire's PulseAudio server, for tests that need
# real capture on PipeWire. Source this file.
#
#   tindrel_pipewire_start DIR [--player-tone]
#                               starts a session bus, pipewire, wireplumber
#                               and the PulseAudio server with everything
#                               they keep (sockets, runtime folder, home,
#                               state, logs, process ids) inside DIR, and
#                               waits until the tone comes out of the
#                               default source. Exports PULSE_SERVER and
#                               PULSE_RUNTIME_PATH for the clients and
#                               writes them as export lines to DIR/env.
#                               Returns non-zero, with everything it started
#                               stopped again, when a tool is missing or a
#                               part does not come up in time.
#                               --player-tone: the tone comes from a sox
#                               client playing into TINDREL_PIPEWIRE_SINK
#                               instead, and the default source is that
#                               sink's monitor (see below).
#   tindrel_pipewire_stop DIR   stops all of them; safe to call twice.
#
# The process ids are in DIR/bus.pid, DIR/pipewire.pid, DIR/wireplumber.pid
# and DIR/server.pid (the PulseAudio server, the one a client talks to).
#
# The tone is made inside pipewire by the audiotestsrc plugin, so no client
# has to keep a buffer filled: a tone fed by a player at low latency runs dry
# now and then on a busy machine, and the recording shows a hole that is not
# the recorder's fault. The null sink TINDREL_PIPEWIRE_SINK gives the
# players somewhere to go; its monitor is no default.
#
# The plugin has one weakness: a client that stops its stream and starts a
# new one again and again (the start-delay meter of the benchmark) leaves it
# out of buffers for good, and the source silent from then on. A tone from a
# player, read through the sink's monitor, survives that.

TINDREL_PIPEWIRE_SOURCE=tindrel_mic
TINDREL_PIPEWIRE_SINK=tindrel_out

. "$(dirname "${BASH_SOURCE[0]}")/../lib/processes.sh"

_tindrel_pipewire_answers() {
  timeout 5 pactl info 2>/dev/null | grep -q "Default Source: $1\$"
}

tindrel_pipewire_stop() {
  local dir=$1
  tindrel_stop_pid_file "$dir/tone.pid"
  tindrel_stop_pid_file "$dir/server.pid"
  tindrel_stop_pid_file "$dir/wireplumber.pid"
  tindrel_stop_pid_file "$dir/pipewire.pid"
  tindrel_stop_pid_file "$dir/bus.pid"
}

_tindrel_pipewire_configure() {
  local dir=$1
  # Only what a headless graph needs: no realtime module (it asks RTKit on
  # the system bus), no portal, no X11 bell, no device monitors.
  cat >"$dir/pipewire.conf" <<CONF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 22050
    # One quantum for the whole session: the generator, which drives its own
    # clock, runs out of buffers for good when the quantum changes under it,
    # as it does whenever a recorder asking for small pieces comes or goes.
    default.clock.quantum = 128
    default.clock.min-quantum = 128
    default.clock.max-quantum = 128
    link.max-buffers = 16
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    audiotestsrc = audiotestsrc/libspa-audiotestsrc
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Freewheel-Driver
            priority.driver = 19000
            node.group = pipewire.freewheel
            node.freewheel = true
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = $TINDREL_PIPEWIRE_SINK
            node.description = "Tindrel test output"
            media.class = Audio/Sink
            audio.position = [ MONO ]
            priority.session = 100
        }
    }
    { factory = adapter
        args = {
            factory.name = audiotestsrc
            node.name = $TINDREL_PIPEWIRE_SOURCE
            node.description = "Tindrel test tone"
            media.class = Audio/Source
            audio.position = [ MONO ]
            priority.session = 3000
            priority.driver = 3000
            # The generator drives its own clock, and once it has run out of
            # buffers (paused or suspended while no one reads it, the
            # quantum changed under it, a cycle missed on a loaded machine)
            # it stays silent. So it runs for the whole session, on one
            # quantum, and the tests that use it run alone.
            node.pause-on-idle = false
            session.suspend-timeout-seconds = 0
        }
    }
]
CONF
  cat >"$dir/pulse.conf" <<CONF
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse
        args = {
            server.address = [ "unix:$dir/native" ]
        }
    }
]
CONF
  mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d"
  cat >"$dir/config/wireplumber/main.lua.d/90-enable-all.lua" <<'LUA'
-- The test graph has its own nodes; the machine's cards and cameras stay
-- out of it.
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
LUA
  cat >"$dir/config/wireplumber/bluetooth.lua.d/90-enable-all.lua" <<'LUA'
-- No Bluetooth in the test graph.
LUA
}

tindrel_pipewire_start() {
  local dir=$1 source=$TINDREL_PIPEWIRE_SOURCE player=
  if [ "${2:-}" = --player-tone ]; then
    player=1
    source=$TINDREL_PIPEWIRE_SINK.monitor
  elif [ $# -ne 1 ]; then
    echo "usage: tindrel_pipewire_start DIR [--player-tone]" >&2
    return 2
  fi
  tindrel_require_tools pipewire wireplumber dbus-daemon pw-cli pactl parec timeout od awk ${player:+sox} || return 1
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd)
  mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/data" "$dir/xdg" "$dir/runtime"
  chmod 700 "$dir/xdg" "$dir/runtime"
  rm -f "$dir/native" "$dir/bus"
  _tindrel_pipewire_configure "$dir"

  # All parts share a runtime folder (pipewire's socket lives there), a home,
  # and a session bus of their own; none sees a display or the system bus.
  local -a env=(env -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE
    -u PIPEWIRE_RUNTIME_DIR -u PULSE_SERVER
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg" XDG_CONFIG_HOME="$dir/config"
    XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
    PULSE_RUNTIME_PATH="$dir/runtime"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus")

  "${env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" \
    </dev/null >"$dir/bus.log" 2>&1 &
  echo $! >"$dir/bus.pid"
  "${env[@]}" pipewire -c "$dir/pipewire.conf" </dev/null >"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/pipewire.pid"
  if ! tindrel_wait_for 15 test -S "$dir/xdg/pipewire-0"; then
    echo "tindrel: the private pipewire did not start; its log:" >&2
    cat "$dir/bus.log" "$dir/pipewire.log" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
  "${env[@]}" wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
  echo $! >"$dir/wireplumber.pid"
  "${env[@]}" pipewire -c "$dir/pulse.conf" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/server.pid"

  tindrel_export_pulse_env "$dir"

  if [ -n "$player" ]; then
    # Failures show in the check below.
    tindrel_wait_for 20 _tindrel_pipewire_answers "$TINDREL_PIPEWIRE_SOURCE" &&
      timeout 5 pactl set-default-source "$source" >/dev/null 2>&1 || true
  fi
  if ! tindrel_wait_for 20 _tindrel_pipewire_answers "$source"; then
    echo "tindrel: the private PipeWire session does not offer $source as its default source; the logs:" >&2
    cat "$dir/pipewire.log" "$dir/wireplumber.log" "$dir/server.log" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
  # The plugin plays at full scale, which the 8-bit capture would clip; half
  # of it matches the tone of the PulseAudio test server.
  if ! "${env[@]}" timeout 5 pw-cli set-param "$TINDREL_PIPEWIRE_SOURCE" Props '{ volume: 0.5 }' \
    >>"$dir/pw-cli.log" 2>&1; then
    echo "tindrel: could not set the test tone's volume; the logs:" >&2
    cat "$dir/pw-cli.log" "$dir/pipewire.log" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
  if [ -n "$player" ]; then
    tindrel_play_tone "$TINDREL_PIPEWIRE_SINK" "$dir"
  fi
  if ! tindrel_wait_for 20 tindrel_tone_flows; then
    echo "tindrel: the test tone does not reach the default source; the logs:" >&2
    cat "$dir/pipewire.log" "$dir/wireplumber.log" "$dir/server.log" >&2
    tindrel_pipewire_stop "$dir"
    return 1
  fi
}
