#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds (default 20), all at once, over a corpus kept in
# build-fuzz/corpus and seeded from the kept regression cases. Needs clang++ and libFuzzer
# (scripts/deps.sh test installs both). A failing input is left in build-fuzz/artifacts/TARGET/;
# keep it as fuzz/regressions/TARGET/<what it shows> once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${FUZZ_BUILD:-build-fuzz}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found" >&2
  exit 2
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTORVEK_FUZZ=ON -DTORVEK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_targets -j"$(nproc)" >/dev/null

# Inputs large enough for whole 16,000-byte blocks where the target converts samples.
max_len() {
  case $1 in
    writers) echo 40000 ;;
    soundfont | sfz) echo 16384 ;;
    patch_chain) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

targets=()
for src in fuzz/*_fuzz.cpp; do
  t=$(basename "$src" _fuzz.cpp)
  targets+=("$t")
done

pids=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  seeds=("fuzz/regressions/$t")
  [[ $t == patch_chain ]] && seeds+=(examples)
  "$build/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "${seeds[@]}" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: ok, $runs inputs in ${seconds}s"
  else
    status=1
    echo "fuzz $t: FAILED, see $build/fuzz_$t.log and $build/artifacts/$t/" >&2
    grep -E 'property violated|ERROR: |SUMMARY' "$build/fuzz_$t.log" | head -5 >&2 || true
  fi
done
exit $status
