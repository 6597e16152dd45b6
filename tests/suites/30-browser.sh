#!/usr/bin/env bash
# The main page in Chromium (web kind) against the service stand-in. The test
# builds the pages into a temporary directory and starts the stand-in and a
# static server on free loopback ports itself; all stop when it ends.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The project's Node, also when the suite runs on its own.
source scripts/lib/toolchain.sh
if [ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]; then
  echo "chromium not found at ${CHROMIUM_PATH:-/usr/bin/chromium}" >&2
  exit 1
fi
# Each test has a generous limit of its own (its waits are all for events; the
# limit only ends one that hangs), and the whole run stops at the limit CI
# gives a whole run.
exec timeout 5400 node --test --test-concurrency=1 --test-timeout=600000 web/e2e/*.test.mjs
