#!/usr/bin/env bash
# The desktop shell end to end: the built program under a private X display
# (Xvfb, openbox, xcompmgr, trayer), its windows checked with xprop and
# xwininfo, its tray driven with xdotool (the menu read back with tesseract),
# its pages driven over the remote debugging port. Each program run has its
# own HOME, XDG folders and port. Also the Qt clipboard on that display.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
cd "$root"
export SOLVARI_BIN="${SOLVARI_BIN:-$build/bin/solvari}"
suite_require "$SOLVARI_BIN" Xvfb openbox xcompmgr trayer xdotool xprop xwininfo wmctrl xclip import tesseract
suite_display
log="$(mktemp)"
trap 'stop_display; rm -f "$log"' EXIT

passed=0
failed=0

if [ -x "$build/tests/shell/shell_display_tests" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)" timeout 600 "$build/tests/shell/shell_display_tests" 2>&1 | tee "$log"
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    [ -z "$p$f" ] && f=1
    passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
fi

# One program at a time: the tests share the display, its focus and its tray.
timeout 1800 node --test --test-concurrency=1 --test-timeout=600000 tests/e2e/shell/*.test.mjs 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# node --test closes with "# pass N" (tap) or "ℹ pass N" (spec), whichever
# reporter this Node picks for a pipe.
p=$(sed -n -E 's/^(#|ℹ) pass ([0-9]+)$/\2/p' "$log" | tail -1)
f=$(sed -n -E 's/^(#|ℹ) fail ([0-9]+)$/\2/p' "$log" | tail -1)
[ -z "$p$f" ] && f=1
[ "$status" -ne 0 ] && [ "${f:-0}" -eq 0 ] && f=1
passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
