#!/usr/bin/env bash
# Benchmark (not part of CI): an update package's download and check by the
# updater (from a local server, written to disk and hashed on the way, then
# verified) against the same download by `curl` into a file followed by
# `minisign -V` on it; min/median/max of RUNS interleaved runs each, for
# prehashed and legacy signatures, for each package size. Links the updater
# libraries of a built tree.
#   bench/updater/run.sh [build dir, default build/default] [runs, default 5]
# BENCH_MB lists the package sizes in MB (default "50 200"). BENCH_BEFORE names
# the source folder of older code whose build/default tree is built: its
# updater then runs beside, in the same runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-5}"
sizes="${BENCH_MB:-50 200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The bench program against the updater of one source folder and its build.
compile() {
  local src="$1" tree="$2" out="$3" lib
  for lib in updater/libsolvari_updater.a updater/libsolvari_updater_formats.a platform/linux/libsolvari_platform_linux.a \
             platform/libsolvari_platform.a common/libsolvari_common.a; do
    [ -f "$tree/src/$lib" ] || { echo "no $tree/src/$lib (build the default preset)" >&2; exit 1; }
  done
  g++ -std=c++20 -O2 -I"$src/src" -I"$tree/generated" "$root/bench/updater/verify_bench.cpp" \
      "$tree/src/updater/libsolvari_updater.a" "$tree/src/updater/libsolvari_updater_formats.a" \
      "$tree/src/platform/linux/libsolvari_platform_linux.a" "$tree/src/platform/libsolvari_platform.a" \
      "$tree/src/common/libsolvari_common.a" -lcurl -lzip -lsodium -pthread -o "$out"
  # The updater loads its network module from beside the running program.
  if [ -f "$tree/bin/libsolvari_update_transport.so" ]; then
    ln -sf "$tree/bin/libsolvari_update_transport.so" "$(dirname "$out")/"
  fi
}
mkdir -p "$work/this" "$work/before"
compile "$root" "$build" "$work/this/verify_bench"
before=()
if [ -n "${BENCH_BEFORE:-}" ]; then
  compile "$BENCH_BEFORE" "$BENCH_BEFORE/build/default" "$work/before/verify_bench"
  before=("$work/before/verify_bench")
fi

minisign -G -f -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg); curl $(curl --version | head -1 | cut -d' ' -f2)"
for mb in $sizes; do
  head -c $((mb * 1000 * 1000 - 2)) /dev/urandom | cat <(printf 'MZ') - > "$work/package.exe"
  bash "$root/scripts/sign-release.sh" "$work/k.key" "$work/package.exe" 1.2.3 "$work/prehashed.minisig" >/dev/null
  bash "$root/scripts/sign-release.sh" -l "$work/k.key" "$work/package.exe" 1.2.3 "$work/legacy.minisig" >/dev/null
  cat "$work/package.exe" > /dev/null  # the server sends it from the page cache
  for kind in prehashed legacy; do
    echo "-- $mb MB, $kind signature"
    mkdir -p "$work/runs"
    "$work/this/verify_bench" compare "$work/package.exe" "$work/k.pub" "$work/$kind.minisig" "$runs" "$work/runs" "${before[@]}"
    rm -rf "$work/runs"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
