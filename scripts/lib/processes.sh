# Small shell helpers. The real parts themselves (display, sound servers,
# buses) are started and stopped by the harness, tindrel-harness beside
# this file.
#
#   tindrel_require_tools TOOL...         fails, saying which, when a tool
#                                         is not on PATH.
#   tindrel_wait_for SECONDS COMMAND...   polls COMMAND every 0.1 s until it
#                                         succeeds; fails after SECONDS.

tindrel_require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "tindrel: $tool is missing (run scripts/test once to install it)" >&2
      return 1
    fi
  done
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
