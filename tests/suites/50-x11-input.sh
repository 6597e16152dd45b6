#!/usr/bin/env bash
# Global shortcuts and synthesised keys against a private X display: grabs
# per lock state, one press and one release for a held key, a combination
# held by another client refused, Ctrl+V typed under two keyboard layouts.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${SOLVARI_BUILD_DIR:-$root/build/default}/tests/platform/x11_input_tests"
if [ ! -x "$bin" ]; then
    echo "x11_input_tests is not built ($bin)"
    echo "0 passed, 1 failed"
    exit 1
fi
source "$root/scripts/lib/display.sh"
start_display || { echo "0 passed, 1 failed"; exit 1; }
trap stop_display EXIT

out="$(mktemp)"
timeout 120 "$bin" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
passed=$(grep -c '^\[       OK \]' "$out")
failed=$(grep -c '^\[  FAILED  \] .*(' "$out")
[ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
rm -f "$out"
echo "$passed passed, $failed failed"
exit $rc
