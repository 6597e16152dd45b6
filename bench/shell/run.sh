#!/usr/bin/env bash
# Start-up time to the main page loaded and the memory (USS and PSS) of the
# whole process tree and of the main process (and its private dirty memory,
# which other programs on the machine do not move), for the program and for a bare
# two-window Qt WebEngine program with a stub bridge (bare_shell.cpp), which
# shows the same pages and the same screens, once as it starts by itself (its
# toolkit drawing with GL) and once drawing with the processor as the program
# does: one warm-up run of each, then ROUNDS rounds running all three, the
# order turning; min/median/max of each figure and of the per-round ratios,
# the ratios of the medians against each bare form, and the machine's load
# average before and after. It stops when the main pages show different screens.
# USS counts a library's pages only while no other process maps them: run it
# on a machine where no other engine program starts or ends meanwhile.
#
#   bench/shell/run.sh [BUILD DIR, default build/default] [ROUNDS, default 5]
#   bench/shell/run.sh --by-mapping [--gl] [BUILD DIR] [ROUNDS, default 3]
#
# --by-mapping prints instead where the main processes' private memory goes
# (mappings.mjs): each library, the heap, stacks, and their threads, against
# the bare program drawing with the processor (--gl: as it starts, with GL).
set -euo pipefail
script=measure.mjs
flags=()
if [ "${1:-}" = --by-mapping ]; then script=mappings.mjs; shift; fi
if [ $script = mappings.mjs ] && [ "${1:-}" = --gl ]; then flags=(--gl); shift; fi
source "$(dirname "$0")/../../scripts/lib/toolchain.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-$([ $script = measure.mjs ] && echo 5 || echo 3)}"
program="$build/bin/solvari"
dist="$build/dist"
[ -x "$program" ] || { echo "no program at $program (build the default preset)" >&2; exit 1; }
[ -f "$dist/index.html" ] || { echo "no web build at $dist" >&2; exit 1; }

bare_build="$build/bench-shell"
cmake -S "$root/bench/shell" -B "$bare_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$bare_build" -j "$(nproc)" >/dev/null

source "$root/scripts/lib/display.sh"
start_display
trap 'status=$?; stop_display || true; exit $status' EXIT
cd "$root/bench/shell"
node "$script" "${flags[@]}" "$program" "$bare_build/bare_shell" "$dist" "$runs"
