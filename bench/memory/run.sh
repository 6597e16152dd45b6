#!/usr/bin/env bash
# Runs bench/memory/run.mjs (dictations) or, with "history" or "renderer"
# first, bench/memory/history.mjs (opening History) or
# bench/memory/renderer.mjs (one suspect step repeated), on a private display.
# Usage: run.sh [history|renderer MODE] [N] [--no-gc] ...
# Each takes --engine-flags='...': engine switches added to the program's own.
# The stand-in listens on the address compiled into the pages, so run it in a
# network namespace of its own when anything else may use that port:
#   unshare -n bash -c 'ip link set lo up; bash bench/memory/run.sh'
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/toolchain.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
script=run.mjs
case "${1:-}" in
  history) script=history.mjs; shift ;;
  renderer) script=renderer.mjs; shift ;;
esac
source "$root/scripts/lib/display.sh"
start_display || exit 1
trap stop_display EXIT
cd "$root"
node "bench/memory/$script" "$@"
