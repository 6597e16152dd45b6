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
timeout 1800 node --test --test-reporter=spec tests/e2e/dictation/*.test.mjs
