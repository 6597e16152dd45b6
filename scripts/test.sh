#!/usr/bin/env bash
# Builds everything and runs every suite: native unit tests, web unit tests,
# then each end-to-end suite under tests/suites/ (which start and stop their
# own servers and displays). Exits non-zero when anything failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

# Run as root in a clone of another user (sudo bash scripts/test.sh), what
# the run makes in the tree (.toolchain/, node_modules/, build/) goes back to
# the tree's owner when it ends, however it ends: that user's next run.sh
# replaces it as it rebuilds.
owner="$(stat -c %u:%g .)"
if [ "$(id -u)" -eq 0 ] && [ "$owner" != 0:0 ]; then
  give_back() { find "$root" -xdev \( -uid 0 -o -gid 0 \) -exec chown -h "$owner" {} +; }
  trap give_back EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi

bash scripts/setup.sh --tests || exit 1
source scripts/lib/toolchain.sh

failed=()
step() { echo; echo "=== $*"; }

# The suites that build trees of their own (sanitizers, fuzzers, the update
# test build) compile the same sources again: let them share the compiler's
# work through ccache.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root"
fi

step "native build"
cmake --preset default >/dev/null && cmake --build --preset default -j "$jobs" || exit 1

step "native unit tests"
ctest --preset default -L unit -j "$jobs" || failed+=("native unit tests")

step "web unit tests"
(cd web && npx vitest run) || failed+=("web unit tests")

for suite in tests/suites/*.sh; do
  [ -e "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  step "suite $name"
  bash "$suite" || failed+=("$name")
done

echo
# The names again at the end, where a reader of only the last lines looks.
if [ ${#failed[@]} -eq 0 ]; then echo "all suites passed"; exit 0; fi
(IFS=,; echo "some suites failed: ${failed[*]}")
exit 1
