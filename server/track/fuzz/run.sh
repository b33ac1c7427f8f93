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
for target in "${targets[@]}"; do
  echo "== fuzz $target (${seconds}s)"
  # New inputs go to a scratch directory first, so the corpus in the repository stays as it is.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$build/server/track/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$scratch" "$root/server/track/fuzz/corpus/$target"
  rm -rf "$scratch"
  trap - EXIT
done
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
