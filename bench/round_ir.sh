#!/usr/bin/env bash
# Instructions per poll round, by callgrind over the round benchmark (BM_Cycle of
# bench/round_bench: RefreshStatus and the twelve responses of a cycle, round completion
# included, the host stand-in's master with them).
#
#   bash bench/round_ir.sh BUILD [MODE...]            a build's figures
#   bash bench/round_ir.sh ANCHOR BUILD [MODE...]     both side by side, and BUILD / ANCHOR
#
# BUILD, ANCHOR: Release builds with bench/round_bench (-DZEL_BUILD_BENCH=ON), e.g. one of
# an older commit in a worktree of its own. MODE: the configuration mode of the benchmark's
# device, 1, 3 or 5 (default: all three). ZEL_IR_MIN_TIME: --benchmark_min_time of each run
# (default 0.5).
#
# A round's instructions: the inclusive instructions of zel::RefreshStatus() and of
# SPModbus::process(unsigned char*, unsigned int) over the calls of zel::RefreshStatus()
# (one a round; each run of the benchmark function first sets its device up with a round
# of its own, without the configuration of modes 1 and 5: a few among hundreds). Instruction
# counts do not depend on the machine's load; both builds of a mode run at the same time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

builds=()
modes=()
for arg in "$@"; do
  if [ -d "$arg" ]; then builds+=("$arg"); else modes+=("$arg"); fi
done
if [ ${#builds[@]} -lt 1 ] || [ ${#builds[@]} -gt 2 ]; then
  sed -n '6,7s/^# */usage: /p' "$0" >&2
  exit 2
fi
[ ${#modes[@]} -gt 0 ] || modes=(3 1 5)
for build in "${builds[@]}"; do
  [ -x "$build/bench/round_bench" ] || { echo "no $build/bench/round_bench" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

refresh='zel::RefreshStatus()'
process='SPModbus::process(unsigned char*, unsigned int)'

# run INDEX MODE: callgrind over the build's BM_Cycle in that mode, into $work/INDEX.MODE
run() {
  local build=${builds[$1]} out=$work/$1.$2
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/round_bench" \
    --benchmark_filter="BM_Cycle/mode:$2\$" --benchmark_min_time="${ZEL_IR_MIN_TIME:-0.5}" \
    >"$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
}

# per_round INDEX MODE: "ROUNDS IR_PER_ROUND" of that run
per_round() {
  python3 "$here/callgrind_calls.py" "$work/$1.$2" "$refresh" "$process" |
    awk -v what="mode $2 of ${builds[$1]}" 'NR == 1 { rounds = $2 } { ir += $1 }
      END { if (rounds == 0) { print "no round in " what > "/dev/stderr"; exit 1 }
            printf "%d %.0f\n", rounds, ir / rounds }'
}

if [ ${#builds[@]} -eq 1 ]; then
  printf '%-6s %8s %14s\n' mode rounds "Ir/round"
else
  printf '%-6s %14s %14s %8s\n' mode "anchor Ir" "Ir/round" ratio
fi
for mode in "${modes[@]}"; do
  pids=()
  for i in "${!builds[@]}"; do run "$i" "$mode" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid"; done
  read -r rounds0 ir0 < <(per_round 0 "$mode")
  if [ ${#builds[@]} -eq 1 ]; then
    printf '%-6s %8d %14d\n' "$mode" "$rounds0" "$ir0"
  else
    read -r _ ir1 < <(per_round 1 "$mode")
    printf '%-6s %14d %14d %8s\n' "$mode" "$ir0" "$ir1" "$(awk -v a="$ir0" -v b="$ir1" 'BEGIN { printf "%.4f", b / a }')"
  fi
done
