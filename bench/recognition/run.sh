#!/usr/bin/env bash
# Speech recognition of the local service, measured in one command:
#
#   bench/recognition/run.sh [ROUNDS] [--against COMMIT] [--no-desktop]
#
# e.g. bench/recognition/run.sh 5 --against 3bc5450 for a before/after.
#
# 1. service.mjs: festival clips of about 2, 3, 15, 60 and 240 s (and the 3 s one with the
#    silence around it that a microphone records) uploaded to
#    the local service as the pages upload them: time to text, words wrong,
#    4 uploads of 15 s at once, a 3 s upload sent during a 240 s one (as is,
#    and beside stress-ng --cpu on every core), and the recogniser's memory. With --against, the same for COMMIT's service (a
#    temporary git worktree, removed at the end), its rounds interleaved with
#    this tree's; both recognisers are compiled here with the same flags.
# 2. desktop.mjs (this tree only, skipped with --no-desktop): release ->
#    text in a target application through the built program, recognised
#    against a fixed transcript, on a private display.
#
# BENCH_SHORT_ONLY=1 times only the clips up to 15 s, BENCH_DURING_ONLY=1
# only the short clip during the long one (BENCH_LONG=s60: during the 60 s
# clip instead), for quicker runs on a busy machine.
#
# ROUNDS (default 5) is the rounds of each part. Every figure is printed with
# its min / median / max and the load average. It runs in a network namespace
# of its own (the pages' service address is fixed). Needs the default build
# (cmake --build --preset default) and setup.sh's packages; not part of CI.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/toolchain.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${SOLVARI_BENCH_NETNS:-}" ]; then
  exec unshare -n env SOLVARI_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

rounds=5
against=""
desktop=1
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against="$2"; shift 2 ;;
    --no-desktop) desktop=0; shift ;;
    *) rounds="$1"; shift ;;
  esac
done

work="$(mktemp -d /tmp/solvari-recognition-XXXXXX)"
old=""
cleanup() {
  if [ -n "$old" ]; then git -C "$root" worktree remove --force "$old" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The recogniser of a tree, built the way the default preset builds it.
build_helper() {  # tree, output
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -g -DNDEBUG -o "$2" "$1"/tools/recognizer/*.cpp \
    $(pkg-config --cflags --libs pocketsphinx) 2>"$work/build.log" \
    || { cat "$work/build.log" >&2; exit 1; }
}

# Each under its own name, which is how the bench finds its processes.
mkdir -p "$work/this" "$work/old"
build_helper "$root" "$work/this/solvari_recognizer"
trees=("this tree=$root:$work/this/solvari_recognizer")
if [ -n "$against" ]; then
  old="$work/tree-$against"
  git -C "$root" worktree add --detach "$old" "$against" >/dev/null 2>&1
  ln -s "$root/tools/standin/node_modules" "$old/tools/standin/node_modules"
  build_helper "$old" "$work/old/solvari_recognizer"
  trees+=("$against=$old:$work/old/solvari_recognizer")
fi

cd "$root"
node bench/recognition/service.mjs "$rounds" "${trees[@]}"

if [ "$desktop" = 1 ]; then
  echo
  source "$root/scripts/lib/display.sh"
  start_display || exit 1
  trap 'stop_display || true; cleanup' EXIT
  node bench/recognition/desktop.mjs "$rounds"
fi
