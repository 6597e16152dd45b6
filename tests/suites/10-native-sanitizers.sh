#!/usr/bin/env bash
# The application context, the embedded asset table and the asset server's
# tests, among them a sweep of generated hostile request addresses, built and
# run under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan, in
# build/asan). Any finding fails the test that caused it.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="$(nproc)"

cmake --preset asan >/dev/null || { echo "configuring the asan preset failed"; exit 1; }
cmake --build --preset asan -j "$jobs" --target context_tests context_alloc_tests context_sweep_tests ||
  { echo "building the sanitizer tests failed"; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --preset asan -R '^context\.' -j "$jobs" --timeout 600
