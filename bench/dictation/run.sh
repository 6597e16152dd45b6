#!/usr/bin/env bash
# Runs bench/dictation/run.mjs on a private display. Usage: run.sh [N] [--engine-flags='...']
# The stand-in listens on the address compiled into the pages, so run it in a
# network namespace of its own when anything else may use that port:
#   unshare -n bash -c 'ip link set lo up; bash bench/dictation/run.sh 20'
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/toolchain.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
tools="$(mktemp -d)"
trap 'rm -rf "$tools"' EXIT
cc -O2 -o "$tools/keys" "$root/bench/dictation/keys.c" -lX11 -lXtst || exit 1
cc -O2 -o "$tools/maps" "$root/bench/dictation/maps.c" -lX11 || exit 1
source "$root/scripts/lib/display.sh"
start_display || exit 1
trap 'stop_display; rm -rf "$tools"' EXIT
cd "$root"
BENCH_KEYS="$tools/keys" BENCH_MAPS="$tools/maps" node bench/dictation/run.mjs "${1:-10}" "${@:2}"
