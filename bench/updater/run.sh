#!/usr/bin/env bash
# Benchmark (not part of CI): verifies a 200 MB package with the updater's
# signature check and with `minisign -V`, prehashed and legacy signatures.
# BENCH_MB sets the package size.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mb="${BENCH_MB:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$root/src" "$root/bench/updater/verify_bench.cpp" "$root/src/updater/base64.cpp" \
    "$root/src/updater/minisign.cpp" "$root/src/common/semver.cpp" -lsodium -o "$work/verify_bench"
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/package.exe"
minisign -G -f -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$work/package.exe" -x "$work/prehashed.minisig" -t "version:1.2.3" >/dev/null
minisign -S -l -s "$work/k.key" -m "$work/package.exe" -x "$work/legacy.minisig" -t "version:1.2.3" >/dev/null
sync
cat "$work/package.exe" > /dev/null  # both read it from the page cache
echo "package: $mb MiB"
echo "-- prehashed (ED)"
"$work/verify_bench" "$work/package.exe" "$work/k.pub" "$work/prehashed.minisig"
echo "-- legacy (Ed)"
"$work/verify_bench" "$work/package.exe" "$work/k.pub" "$work/legacy.minisig"
