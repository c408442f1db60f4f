# Sourced by the scripts that run part of a test program against a private
# sound server.

# tindrel_run_matching_tests PROGRAM FILTER LOG: runs PROGRAM's tests that
# match the GoogleTest FILTER, its output shown and kept in LOG. A filter
# that matches nothing would pass quietly, so the run must report at least
# one passed test; the script ends with a failure otherwise.
tindrel_run_matching_tests() {
  "$1" --gtest_filter="$2" | tee "$3"
  grep -Eq '^\[  PASSED  \] [1-9]' "$3" || {
    echo "no test ran" >&2
    exit 1
  }
}
