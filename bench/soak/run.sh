#!/usr/bin/env bash
# Runs bench/soak/run.mjs on a private display. Usage: run.sh [N] [--manager] [--nowhere]
# The stand-in listens on the address compiled into the pages: run it in a
# network namespace of its own when others may use that port, e.g.
#   unshare -n bash -c 'ip link set lo up; bash bench/soak/run.sh 500'
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari" "$build/tests/platform/clipboard_manager" mousepad xmessage
suite_display
cd "$root"
node bench/soak/run.mjs "$@"
