#!/usr/bin/env bash
# Runs part of the PipeWire driver's test program against a private
# PipeWire session with a steady 440 Hz tone (scripts/testenv/pipewire.sh),
# started here and stopped again whatever happens.
#
#   run_against_private_pipewire.sh MODE TEST_PROGRAM WORK_DIR
#
# MODE driver: the driver on its own. The tone comes from a player, as the
#              tests stop and start their streams again and again.
# MODE driver_desktop_clock: the same on a desktop's clock, where the graph
#              follows the latency the stream asks for, so its quantum
#              changes once sound flows. The tone is the graph's own: a
#              player's would hold the quantum at the player's latency, and
#              the monitor of its sink begins each link with some silence
#              on this clock.
# MODE loss:   the driver loses the PipeWire daemon (TINDREL_PIPEWIRE_PID)
#              during a capture.
set -euo pipefail

mode=$1
program=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/run_matching_tests.sh"
. "$root/scripts/testenv/pipewire.sh"

case $mode in
  driver)
    filter="PipeWireDriver.*:*PipeWireDriverFormats.*:PipeWireDriverFormatsRefused.*:PipeWireDriverNoServer.*"
    options=--player-tone
    ;;
  driver_desktop_clock)
    filter="PipeWireDriver.*:*PipeWireDriverFormats.*"
    options=--desktop-clock
    ;;
  loss)
    filter='PipeWireDriverServerLoss.*'
    options=
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

rm -rf "$work"
mkdir -p "$work"
trap 'tindrel_pipewire_stop "$work/server"' EXIT
# shellcheck disable=SC2086  # no options or one
tindrel_pipewire_start "$work/server" $options
TINDREL_PIPEWIRE_PID=$(cat "$work/server/pipewire.pid")
export TINDREL_PIPEWIRE_PID

tindrel_run_matching_tests "$program" "$filter" "$work/test.log"
