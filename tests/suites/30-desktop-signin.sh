#!/usr/bin/env bash
# The main window of the built program (desktop kind) signing in and out
# against the service stand-in, under a private X display.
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
timeout 180 node --test web/e2e/desktop/signin.desktop.mjs
