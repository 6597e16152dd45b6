#!/usr/bin/env bash
# The main window of the built program (desktop kind) under a private X
# display: signing in and out against the service stand-in, and its screens
# in the program's own web engine (what the engine keeps of the stylesheets,
# the screens under odd and late answers). The pages reach the service at
# the fixed address they are built with, so the suite has a network of its own.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_private_network "$0" "$@"
suite_require "$build/bin/solvari"
suite_display
cd "$root"
# One program at a time: each file starts its own on the same service address.
# Give files to run only those.
[ $# -gt 0 ] || set -- web/e2e/desktop/signin.desktop.mjs web/e2e/desktop/screens.desktop.mjs
timeout 900 node --test --test-concurrency=1 "$@"
