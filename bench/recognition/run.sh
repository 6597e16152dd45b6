#!/usr/bin/env bash
# Runs bench/recognition/run.mjs on a private display, in a network namespace
# of its own (the service's address is fixed in the pages). Usage: run.sh [N]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${SOLVARI_BENCH_NETNS:-}" ]; then
  exec unshare -n env SOLVARI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$root/scripts/lib/display.sh"
start_display || exit 1
trap stop_display EXIT
cd "$root"
node bench/recognition/run.mjs "${1:-10}"
