#!/usr/bin/env bash
# The desktop shell end to end: the built program under a private X display
# (Xvfb, openbox, xcompmgr, trayer), its windows checked with xprop and
# xwininfo, its tray driven with xdotool, its pages driven over the remote
# debugging port. Each program run has its own HOME, XDG folders and port.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

export SOLVARI_BIN="${SOLVARI_BIN:-$root/build/default/bin/solvari}"
if [ ! -x "$SOLVARI_BIN" ]; then
    echo "40-desktop-shell: $SOLVARI_BIN is missing (build the default preset first)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
for tool in Xvfb openbox xcompmgr trayer xdotool xprop xwininfo wmctrl xclip import tesseract; do
    command -v "$tool" >/dev/null || { echo "40-desktop-shell: $tool is not installed (scripts/setup.sh)" >&2; echo "0 passed, 1 failed"; exit 1; }
done

source "$root/scripts/lib/display.sh"
start_display || { echo "0 passed, 1 failed"; exit 1; }
trap stop_display EXIT

# One program at a time: the tests share the display, its focus and its tray.
timeout 600 node --test --test-concurrency=1 --test-timeout=120000 tests/e2e/shell/*.test.mjs
