# The private PulseAudio server with the 440 Hz test tone, for shell
# scripts: the harness's PulseAudio part (tindrel_harness/sound.py under
# scripts/lib), which says what the server keeps where. Source this file.
#
#   tindrel_pulse_start DIR [--no-source]
#                            starts it in DIR and exports PULSE_SERVER and
#                            PULSE_RUNTIME_PATH (also written as export
#                            lines to DIR/env); the server's id is in
#                            DIR/server.pid. Returns non-zero, with nothing
#                            left running, when it does not come up.
#   tindrel_pulse_stop DIR   stops it; safe to call twice.

TINDREL_HARNESS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/tindrel-harness"

tindrel_pulse_start() {
  local exports
  exports=$("$TINDREL_HARNESS" start pulse "$1" ${2:+"$2"}) || return 1
  eval "$exports"
}

tindrel_pulse_stop() {
  "$TINDREL_HARNESS" stop pulse "$1"
}
