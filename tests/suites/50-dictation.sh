#!/usr/bin/env bash
# Dictation from another application under a private X display: the program
# built from the tree, the stand-in service, a spoken WAV as the microphone,
# a target application receiving the paste. node --test prints the summary.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
# The pages reach the service at the fixed address they are built with.
suite_private_network "$0" "$@"
suite_require "$build/bin/solvari"
suite_display
cd "$root"
# The files run one after another: each starts the program on the one display
# and the service's one address. Give files to run only those.
[ $# -gt 0 ] || set -- tests/e2e/dictation/*.test.mjs
timeout 1800 node --test --test-concurrency=1 --test-reporter=spec "$@"
