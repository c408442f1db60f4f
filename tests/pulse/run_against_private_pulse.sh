#!/usr/bin/env bash
# Runs part of the PulseAudio test program against a private server with a
# steady 440 Hz tone, started here and stopped again whatever happens.
#
#   run_against_private_pulse.sh MODE TEST_PROGRAM WORK_DIR
#
# MODE driver:       the driver on its own.
# MODE driver_loss:  the driver loses its server during a capture.
# MODE no_source:    the driver meets a server with nothing to record from.
# MODE wave_in:      a recording through the waveIn functions; the WAV file
#                    it writes is then read again by sox's and Python's own
#                    readers.
# MODE wave_in_loss: the waveIn device loses its server during a capture.
# MODE pipewire_loss: the same on PipeWire's pulse server
#                    (scripts/testenv/pipewire.sh).
# MODE pipewire_driver: the driver's Stop on PipeWire's pulse server, which
#                    holds back a corked stream's unsent data.
#
# The loss tests kill the server, whose process id they get from
# TINDREL_PULSE_SERVER_PID. Missing tools fail the test.
set -euo pipefail

mode=$1
program=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/run_matching_tests.sh"
. "$root/scripts/testenv/pulse.sh"

case $mode in
  driver) filter='PulseDriver.*:*PulseDriverFormats.*:*PulseDriverOrders.*' ;;
  driver_loss) filter='PulseDriverServerLoss.*' ;;
  no_source) filter='PulseDriverNoSource.*' ;;
  wave_in) filter='PulseWaveIn.*:*PulseWaveInOrders.*' ;;
  wave_in_loss) filter='PulseWaveInServerLoss.*' ;;
  pipewire_loss) filter='PulseWaveInServerLoss.*' ;;
  pipewire_driver) filter='PulseDriver.StopHandsOverWhatWasCapturedBeforeIt:PulseDriver.EachResumeStartsWithFreshData' ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

for tool in soxi python3; do
  if [ "$mode" = wave_in ] && ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing (run scripts/test once to install it)" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
if [ "$mode" = pipewire_loss ] || [ "$mode" = pipewire_driver ]; then
  # PipeWire's pulse server, and the core behind it, both killed.
  . "$root/scripts/testenv/pipewire.sh"
  trap 'tindrel_pipewire_stop "$work/server"' EXIT
  tindrel_pipewire_start "$work/server"
  TINDREL_PULSE_SERVER_PID="$(cat "$work/server/server.pid") $(cat "$work/server/pipewire.pid")"
else
  trap 'tindrel_pulse_stop "$work/server"' EXIT
  if [ "$mode" = no_source ]; then
    tindrel_pulse_start "$work/server" --no-source
  else
    tindrel_pulse_start "$work/server"
  fi
  TINDREL_PULSE_SERVER_PID=$(cat "$work/server/server.pid")
fi

wav="$work/recording.wav"
export TINDREL_PULSE_SERVER_PID
export TINDREL_TEST_WAV="$wav"

tindrel_run_matching_tests "$program" "$filter" "$work/test.log"
[ "$mode" = wave_in ] || exit 0

# The recording as other programs read it.
[ -s "$wav" ] || {
  echo "the test wrote no recording at $wav" >&2
  exit 1
}
expect() {
  if [ "$2" != "$3" ]; then
    echo "soxi: $1 is '$2', expected '$3'" >&2
    exit 1
  fi
}
expect rate "$(soxi -r "$wav")" 22050
expect channels "$(soxi -c "$wav")" 1
expect bits "$(soxi -b "$wav")" 8
expect encoding "$(soxi -e "$wav")" "Unsigned Integer PCM"
size=$(stat -c %s "$wav")
expect samples "$(soxi -s "$wav")" $((size - 44))

python3 - "$wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "rb") as w:
    assert w.getcomptype() == "NONE", w.getcomptype()
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 1, 22050), w.getparams()
    frames = w.readframes(w.getnframes())
    assert len(frames) == w.getnframes() > 22050, w.getnframes()
    print(f"python wave: {w.getnframes()} frames, {w.getnframes() / 22050:.2f} s")
PY
