#!/usr/bin/env bash
# Inputs a second and peak memory of each fuzz target: one process per target, pinned to
# one core, starting from the seed corpus (copied, so the repository's stays as it is)
# with the target's dictionary, for a fixed time.
#   bash bench/fuzz_rates.sh [BUILD_FOLDER]     (default build/fuzz, preset fuzz)
#   ZEL_FUZZ_SECONDS   time per target (default 60)
#   ZEL_FUZZ_CPUS      cores to pin to, one per target, in turn (default: the last ones)
# The targets run side by side, each on a core of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
seconds=${ZEL_FUZZ_SECONDS:-60}
mapfile -t targets < <(grep -E '^[a-z_]+$' fuzz/targets.txt)
cores=$(nproc)
if [ -n "${ZEL_FUZZ_CPUS:-}" ]; then
  read -r -a cpus <<<"$ZEL_FUZZ_CPUS"
else
  cpus=()
  for ((i = 0; i < ${#targets[@]}; i++)); do cpus+=($((cores - 1 - i))); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  [ -x "$build/fuzz/fuzz-$target" ] || { echo "$target: not built in $build" >&2; continue; }
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="$PWD/fuzz/dict/$target.dict")
  taskset -c "${cpus[$((i % ${#cpus[@]}))]}" "$build/fuzz/fuzz-$target" "$work/$target/corpus" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" >"$work/$target/log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

printf '%-20s %10s %10s %12s %10s\n' target inputs inputs/s "peak RSS MB" "new units"
for target in "${targets[@]}"; do
  log=$work/$target/log
  [ -f "$log" ] || continue
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  printf '%-20s %10s %10s %12s %10s\n' "$target" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "$(stat peak_rss_mb)" "$(stat new_units_added)"
done
if [ "$failed" -ne 0 ]; then
  for target in "${targets[@]}"; do
    [ -f "$work/$target/log" ] || continue
    grep -q -E '^==[0-9]+==ERROR|deadly signal|check failed' "$work/$target/log" &&
      { echo "--- $target"; tail -n 40 "$work/$target/log"; ls "$work/$target/artifacts"; }
  done
  exit 1
fi
