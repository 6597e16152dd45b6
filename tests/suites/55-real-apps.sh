#!/usr/bin/env bash
# Dictation into real applications from Debian's packages under a private X
# display: a GTK and a Qt editor, Chromium, xterm and lxterminal, read back
# from each application. node --test prints the summary.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
suite_require "$build/bin/solvari" mousepad featherpad chromium xterm lxterminal setxkbmap
suite_display
cd "$root"
timeout 900 node --test --test-reporter=spec tests/e2e/realapps/
