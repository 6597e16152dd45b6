#!/usr/bin/env bash
# Dictation from another application under a private X display: the program
# built from the tree, the stand-in service, a spoken WAV as the microphone,
# a target application receiving the paste. node --test prints the summary.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export SOLVARI_BUILD_DIR="${SOLVARI_BUILD_DIR:-$root/build/default}"
if [ ! -x "$SOLVARI_BUILD_DIR/bin/solvari" ]; then
    echo "the program is not built ($SOLVARI_BUILD_DIR/bin/solvari)"
    echo "0 passed, 1 failed"
    exit 1
fi
source "$root/scripts/lib/display.sh"
start_display || { echo "0 passed, 1 failed"; exit 1; }
trap stop_display EXIT
cd "$root"
timeout 600 node --test --test-reporter=spec tests/e2e/dictation/
