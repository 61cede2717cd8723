#!/usr/bin/env bash
# Measures one generation run (resolve_spec, the preview plan, the rebuilt plan and its write)
# against `cp -r` of the tree it produced, side by side on the same machine.
#
# usage: bench/generate/run.sh [FILE_COUNT...]     (default: 2000 10000)
# Builds a Release copy of the benchmark in $BUILD_DIR (default build-bench-generate).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-generate}
runs=${RUNS:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_TESTS=OFF \
  -DVORLA_BENCH=ON >/dev/null
cmake --build "$build" --target generate_bench -j2 >/dev/null
bench="$build/bench/generate/generate_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 10000)
for n in "${counts[@]}"; do
  pack="$work/pack-$n"
  python3 "$here/make_pack.py" "$pack" "$n"
  best_gen="" best_cp="" line=""
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out" "$work/copy"
    # Both commands run the same way, as plain child processes of this shell.
    start=$(now_ms)
    "$bench" "$pack" "$work/out" bench >"$work/line"
    gen=$(($(now_ms) - start))
    out=$(cat "$work/line")
    start=$(now_ms)
    cp -r "$work/out" "$work/copy"
    cp_ms=$(($(now_ms) - start))
    if [ -z "$best_gen" ] || [ "$gen" -lt "$best_gen" ]; then best_gen=$gen; line=$out; fi
    if [ -z "$best_cp" ] || [ "$cp_ms" -lt "$best_cp" ]; then best_cp=$cp_ms; fi
  done
  ratio=$(awk -v a="$best_gen" -v b="$best_cp" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "templates=$n generate_ms=$best_gen cp_r_ms=$best_cp ratio=$ratio | $line"
done
