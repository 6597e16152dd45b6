#!/usr/bin/env bash
# The pill in the program against a service the test plays itself (cut,
# dropped and held answers, a failing language list), and every pill text read
# whole in the program's own window. The fake service takes the address
# compiled into the pages, so the suite runs in a network namespace of its own.
set -uo pipefail
if [ -z "${SOLVARI_SUITE_NETNS:-}" ]; then
    exec unshare -n env SOLVARI_SUITE_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari"
suite_display
cd "$root"
timeout 1200 node --test --test-reporter=spec tests/e2e/pill/*.test.mjs
