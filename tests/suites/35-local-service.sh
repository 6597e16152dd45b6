#!/usr/bin/env bash
# The local service as a new user runs it: the recogniser built from the
# tree, a sentence spoken by festival, data folders of the run's own that
# outlive restarts and kills, are damaged, moved, made read-only, replaced
# and filled up; and a hostile program beside it (hostile.test.mjs prints a
# table of what it measured). Free loopback ports only.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari_recognizer" text2wave ffmpeg sox setpriv
cd "$root"
# A small disk of its own to fill (root only; the case is skipped without it).
full="$(mktemp -d)"
if mount -t tmpfs -o size=8m,mode=0755 solvari-full "$full" 2>/dev/null; then
  export SOLVARI_FULL_DISK="$full"
  trap 'umount "$full"; rmdir "$full"' EXIT
else
  rmdir "$full"
fi
timeout 900 node --test --test-reporter=spec tests/e2e/service/*.test.mjs
