#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer (preset fuzz: clang, in build/fuzz), each
# target for a bounded time from its seeds in fuzz/corpus/<name>: the update
# manifest, minisign files, base64 and version texts; the asset server's
# request addresses; a page's bridge calls; accelerator texts; clipboard DIBs.
# FUZZ_SECONDS sets the time per target (default 20), FUZZ_JOBS how many
# targets run at once (default half the cores, at most 4).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(( $(nproc) / 2 ))}"
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 4 ] || jobs=4
bin="$root/build/fuzz/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

targets=()
for source in fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  targets+=("${name#fuzz_}")
done

if ! { cmake --preset fuzz >"$work/configure.log" 2>&1 &&
       cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all >"$work/build.log" 2>&1; }; then
  tail -40 "$work/configure.log" "$work/build.log"
  echo "FAIL building the fuzz targets"
  echo "0 passed, ${#targets[@]} failed"
  exit 1
fi

# New inputs go to a scratch copy; the committed seeds stay as they are. The
# asset server also starts from every file of the table this build embeds.
seed() {
  local target="$1" corpus="$work/corpus-$1"
  mkdir -p "$corpus"
  cp "fuzz/corpus/$target/"* "$corpus/"
  if [ "$target" = assets ]; then
    (cd build/fuzz/dist && find . -type f | sed 's|^\./||') | while read -r key; do
      printf 'solvari://localhost/%s' "$key" >"$corpus/table-$(printf '%s' "$key" | tr '/' '_')"
    done
  fi
}

# One input running for a minute is a hang; a loaded machine can stall one
# for several seconds, so the limit is not tighter.
run() {
  local target="$1" start rc
  start=$(date +%s)
  (cd "$work" && "$bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
     -timeout=60 -rss_limit_mb=2048 -artifact_prefix="$work/$target-" "$work/corpus-$target" \
     >"$work/$target.log" 2>&1)
  rc=$?
  echo "$rc $(( $(date +%s) - start ))" >"$work/$target.status"
}

for target in "${targets[@]}"; do
  seed "$target"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$target" &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  read -r rc took <"$work/$target.status"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
  if [ "$rc" -eq 0 ]; then
    echo "ok   fuzz_$target: ${runs:-?} runs in ${took}s, no finding"; passed=$((passed + 1))
  else
    echo "FAIL fuzz_$target (exit $rc) after ${took}s"; tail -40 "$work/$target.log"; failed=$((failed + 1))
    mkdir -p build/fuzz/findings
    cp "$work/$target"-* build/fuzz/findings/ 2>/dev/null || true
  fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
