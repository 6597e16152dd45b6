#!/usr/bin/env bash
# Global shortcuts and synthesised keys against a private X display: grabs
# per lock state, one press and one release for a held key, a combination
# held by another client refused, Ctrl+V typed under two keyboard layouts.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
bin="$build/tests/platform/x11_input_tests"
suite_require "$bin"
suite_display

out="$(mktemp)"
timeout 120 "$bin" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
passed=$(grep -c '^\[       OK \]' "$out")
failed=$(grep -c '^\[  FAILED  \] .*(' "$out")
[ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
rm -f "$out"
echo "$passed passed, $failed failed"
exit $rc
