# The private PipeWire session with the 440 Hz test tone and its PulseAudio
# server, for shell scripts: the harness's PipeWire part
# (tindrel_harness/sound.py under scripts/lib), which says what it keeps
# where and where the tone comes from. Source this file.
#
#   tindrel_pipewire_start DIR [--player-tone]
#                               starts it in DIR and exports PULSE_SERVER,
#                               PULSE_RUNTIME_PATH and PIPEWIRE_RUNTIME_DIR
#                               (also written as
#                               export lines to DIR/env); the ids are in
#                               DIR/bus.pid, pipewire.pid, wireplumber.pid
#                               and server.pid. Returns non-zero, with
#                               nothing left running, when it does not come
#                               up.
#   tindrel_pipewire_stop DIR   stops it; safe to call twice.

TINDREL_HARNESS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/tindrel-harness"

tindrel_pipewire_start() {
  local exports
  exports=$("$TINDREL_HARNESS" start pipewire "$@") || return 1
  eval "$exports"
}

tindrel_pipewire_stop() {
  "$TINDREL_HARNESS" stop pipewire "$1"
}
