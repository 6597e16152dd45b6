#!/usr/bin/env bash
# The local service as a new user runs it: the recogniser built from the
# tree, a sentence spoken by festival, a data folder of the run's own that
# outlives a restart and a kill. Free loopback ports only.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari_recognizer" text2wave ffmpeg sox
cd "$root"
timeout 600 node --test --test-reporter=spec tests/e2e/service/
