#!/usr/bin/env bash
# Benchmark (not part of CI): the update check of a 200 MB package including
# receiving it (the updater's download from a local server, written to disk
# and hashed on the way, then verified) beside `minisign -V` reading the same
# file; min/median/max of RUNS interleaved runs each, for prehashed and
# legacy signatures. Links the updater libraries of a built tree.
#   bench/updater/run.sh [build dir, default build/default] [runs, default 5]
# BENCH_MB sets the package size.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-5}"
mb="${BENCH_MB:-200}"
for lib in updater/libsolvari_updater.a updater/libsolvari_updater_formats.a platform/linux/libsolvari_platform_linux.a \
           platform/libsolvari_platform.a common/libsolvari_common.a; do
  [ -f "$build/src/$lib" ] || { echo "no $build/src/$lib (build the default preset)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$root/src" -I"$build/generated" "$root/bench/updater/verify_bench.cpp" \
    "$build/src/updater/libsolvari_updater.a" "$build/src/updater/libsolvari_updater_formats.a" \
    "$build/src/platform/linux/libsolvari_platform_linux.a" "$build/src/platform/libsolvari_platform.a" \
    "$build/src/common/libsolvari_common.a" -lcurl -lzip -lsodium -pthread -o "$work/verify_bench"
head -c $((mb * 1000 * 1000 - 2)) /dev/urandom | cat <(printf 'MZ') - > "$work/package.exe"
minisign -G -f -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$work/package.exe" -x "$work/prehashed.minisig" -t "version:1.2.3" >/dev/null
minisign -S -l -s "$work/k.key" -m "$work/package.exe" -x "$work/legacy.minisig" -t "version:1.2.3" >/dev/null
mkdir "$work/tmp"
cat "$work/package.exe" > /dev/null  # both read it from the page cache
echo "package: $mb MB; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- prehashed (ED)"
"$work/verify_bench" "$work/package.exe" "$work/k.pub" "$work/prehashed.minisig" "$runs" "$work/tmp"
echo "-- legacy (Ed)"
"$work/verify_bench" "$work/package.exe" "$work/k.pub" "$work/legacy.minisig" "$runs" "$work/tmp"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
