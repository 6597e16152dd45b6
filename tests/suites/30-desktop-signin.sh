#!/usr/bin/env bash
# The main window of the built program (desktop kind) signing in and out
# against the service stand-in, under a private X display.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari"
suite_display
cd "$root"
timeout 900 node --test web/e2e/desktop/signin.desktop.mjs
