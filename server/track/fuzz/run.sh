#!/usr/bin/env bash
# Builds the track parsers' fuzz targets with clang (libFuzzer with the address and
# undefined-behaviour sanitizers) in build/fuzz and runs each over its corpus for a bounded time.
# Exits non-zero on the first finding; the crashing input is left in build/fuzz/artifacts/.
# ZELTO_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build/fuzz"
seconds="${ZELTO_FUZZ_SECONDS:-60}"
targets=(id3v2_fuzz general_fuzz fill_track_names_fuzz)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELTO_FUZZ=ON -DZELTO_SANITIZE=ON -DZELTO_WERROR=ON -DZELTO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts"
# The targets run side by side, each over its own corpus; new inputs go to a scratch directory
# first, so the corpus in the repository stays as it is.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  "$build/server/track/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$scratch/$target" "$root/server/track/fuzz/corpus/$target" >"$scratch/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "== fuzz ${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/${targets[$i]}.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "== fuzz ${targets[$i]}: FINDING (input in $build/artifacts/)"
    tail -n 40 "$scratch/${targets[$i]}.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
