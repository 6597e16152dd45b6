#!/usr/bin/env bash
# One update on the built program under a private X display: a download-server
# stand-in over HTTPS (a certificate authority made for the run, which the
# program trusts as its certificate store through SSL_CERT_FILE) on the
# address the settings name. node --test prints the summary.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${SOLVARI_BIN:-$root/build/default/bin/solvari}"
if [ ! -x "$bin" ]; then
    echo "the program is not built ($bin)"
    echo "0 passed, 1 failed"
    exit 1
fi
export SOLVARI_BIN="$bin"
for tool in minisign openssl tesseract xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool"; echo "0 passed, 1 failed"; exit 1; }
done
source "$root/scripts/lib/display.sh"
start_display || { echo "0 passed, 1 failed"; exit 1; }
trap stop_display EXIT
cd "$root"
timeout 300 node --test --test-reporter=spec tests/e2e/update/
