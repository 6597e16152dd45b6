#!/usr/bin/env bash
# Runs bench/dictation/run.mjs on a private display. Usage: run.sh [N]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/display.sh"
start_display || exit 1
trap stop_display EXIT
cd "$root"
node bench/dictation/run.mjs "${1:-10}"
