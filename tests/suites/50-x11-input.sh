#!/usr/bin/env bash
# Global shortcuts, synthesised keys and the clipboard against a private X
# display: grabs per lock state, one press and one release for a held key, a
# combination held by another client refused, Escape whatever modifiers are
# held, Ctrl+V typed under several keyboard layouts and while a shortcut key
# is still down, clipboard texts read by another client byte for byte, a
# refused clipboard write reported.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
bins=("$build/tests/platform/x11_input_tests" "$build/tests/platform/x11_clipboard_tests")
suite_require "${bins[@]}" xclip setxkbmap
suite_display

out="$(mktemp)"
rc=0
for bin in "${bins[@]}"; do
    timeout 120 "$bin" 2>&1 | tee -a "$out"
    [ "${PIPESTATUS[0]}" -ne 0 ] && rc=1
done
passed=$(grep -c '^\[       OK \]' "$out")
failed=$(grep -c '^\[  FAILED  \] .*(' "$out")
[ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
rm -f "$out"
echo "$passed passed, $failed failed"
exit $rc
