#!/usr/bin/env bash
# One update on the built program under a private X display: a download-server
# stand-in over HTTPS (a certificate authority made for the run, which the
# program trusts as its certificate store through SSL_CERT_FILE) on the
# address the settings name. node --test prints the summary.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
export SOLVARI_BIN="${SOLVARI_BIN:-$build/bin/solvari}"
suite_require "$SOLVARI_BIN" minisign openssl tesseract xdotool import
suite_display
cd "$root"
timeout 300 node --test --test-reporter=spec tests/e2e/update/
