#!/usr/bin/env bash
# Fuzzes the updater's readers of outside input (the update manifest, minisign
# key and signature files, base64, version texts) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, each for a bounded time.
# FUZZ_SECONDS sets the time per target (default 25).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-25}"
out="$root/build/fuzz"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cxx="${FUZZ_CXX:-clang++}"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/src" -I"$root/build/default/generated")
sources=("$root/src/common/semver.cpp" "$root/src/updater/base64.cpp" "$root/src/updater/url.cpp"
         "$root/src/updater/rfc3339.cpp" "$root/src/updater/minisign.cpp" "$root/src/updater/manifest.cpp")

passed=0
failed=0
for target in manifest minisign base64 semver; do
  bin="$out/fuzz_$target"
  if ! "$cxx" "${flags[@]}" "$root/fuzz/fuzz_$target.cpp" "${sources[@]}" -lsodium -o "$bin" 2>"$work/$target.build"; then
    echo "FAIL fuzz_$target: build"; cat "$work/$target.build"; failed=$((failed + 1)); continue
  fi
  # New inputs go to a scratch copy; the committed seeds stay as they are.
  mkdir -p "$work/corpus-$target"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus-$target/"
  start=$(date +%s)
  (cd "$work" && "$bin" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
     "$work/corpus-$target" >"$work/$target.log" 2>&1)
  rc=$?
  took=$(( $(date +%s) - start ))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
  if [ $rc -eq 0 ]; then
    echo "ok   fuzz_$target: ${runs:-?} runs in ${took}s, no finding"; passed=$((passed + 1))
  else
    echo "FAIL fuzz_$target (exit $rc) after ${took}s"; tail -40 "$work/$target.log"; failed=$((failed + 1))
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$out/" 2>/dev/null || true
  fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
