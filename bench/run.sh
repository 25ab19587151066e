#!/usr/bin/env bash
# Every benchmark in one go, one table at the end (./dev bench runs this).
#   ZEL_BENCH_BUILD   build folder (default build/bench, Release)
#   ZEL_BENCH_QUICK=1 shorter runs: fewer rounds, shorter benchmark times
# Progress and the build go to standard error; the derivation of the line bound and the
# table go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEL_BENCH_BUILD:-build/bench}
if [ "${ZEL_BENCH_QUICK:-0}" = 1 ]; then
  min_time=0.05 reps=1 line_rounds=3 scale_rounds=15 scale_repeat=1
else
  min_time=0.2 reps=5 line_rounds=18 scale_rounds=30 scale_repeat=3
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_BENCH=ON \
      -DZEL_BUILD_TESTS=OFF -DZEL_WERROR=ON >&2
cmake --build "$build" >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kv=$work/all.kv

echo "bench: in-process costs" >&2
"$build/bench/round_bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
  --benchmark_out="$work/round.csv" --benchmark_out_format=csv >"$work/round.log" 2>&1 ||
  { cat "$work/round.log" >&2; exit 1; }
# CSV rows to "bm:NAME:COLUMN value" lines; with repetitions only the medians are kept.
awk -F, -v reps="$reps" '
  /^name,/ { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[i] = h }; header = 1; next }
  !header { next }
  {
    name = $1; gsub(/"/, "", name)
    if (reps > 1) { if (name !~ /_median$/) next; sub(/_median$/, "", name) }
    sub(/\/manual_time$/, "", name)
    for (i = 2; i <= NF; i++) if ($i != "") { v = $i; gsub(/"/, "", v); print "bm:" name ":" col[i], v }
  }' "$work/round.csv" >>"$kv"

echo "bench: heap per device" >&2
"$build/bench/device_heap" 16 | sed 's/^/heap_/' >>"$kv"

echo "bench: units over the example map (callgrind, allocations, heap, start-up, armhf size)" >&2
bash bench/unit_costs.sh "$build" >>"$kv"

echo "bench: line efficiency against libmodbus (paced unit-sim, 9600 and 115200 baud)" >&2
"$build/bench/line_bench" line --build "$build" --rounds "$line_rounds" >"$work/line.out"
grep -v '^#' "$work/line.out" >>"$kv"

echo "bench: adapters and device servers (USB chunks, echo, TCP through socat, 9600 baud)" >&2
"$build/bench/line_bench" transport --build "$build" --rounds "$line_rounds" >"$work/transport.out"
grep -v '^#' "$work/transport.out" >>"$kv"

echo "bench: runner CPU per round and resident size (1, 8, 32 units)" >&2
"$build/bench/line_bench" scale --build "$build" --rounds "$scale_rounds" --repeat "$scale_repeat" >"$work/scale.out"
grep -v '^#' "$work/scale.out" >>"$kv"

get() { awk -v k="$1" '$1 == k { print $2; found = 1; exit } END { if (!found) print "nan" }' "$kv"; }
# calc EXPR: awk arithmetic on the figures
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
# ok EXPR: OK when the awk condition holds, MISSED otherwise
ok() { awk "BEGIN { exit !($1) }" && echo OK || echo MISSED; }
row() { printf '%-46s %22s  %-24s %s\n' "$1" "$2" "${3:-}" "${4:-}"; }
rule() { printf '%s\n' "------------------------------------------------------------------------------------------------------"; }
bm() { get "bm:$1:$2"; }
us() { calc "sprintf(\"%.1f us\", $(bm "$1" real_time) / 1000)"; }

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo
cat "$work/line.out" "$work/transport.out" | grep '^#' | sed 's/^# \{0,1\}//' | awk '!seen[$0]++'
echo
row "measurement" "figure" "goal" "status"
rule
echo "In-process, host stand-in, journal off (median of $reps runs, in random turns)"
for tag in 11 12 13 14 15 16 17 18 19 20 21; do
  a=$(bm "BM_PollState/$tag" allocs)
  row "  process() poll state $tag" "$(calc "sprintf(\"%.0f ns, %g allocs\", $(bm "BM_PollState/$tag" real_time), $a)")" \
      "0 allocations" "$(ok "$a == 0")"
done
row "  process() poll state 22 (RoundDone, mode 3)" \
    "$(calc "sprintf(\"%.1f us, %g allocs\", $(bm BM_PollState/22 real_time) / 1000, $(bm BM_PollState/22 allocs))")"
for m in 3 1 5; do
  row "  cycle: RefreshStatus + 12 responses, mode $m" "$(us "BM_Cycle/mode:$m")"
done
row "  GenJsonData, first build" "$(us BM_GenJsonDataFirst)" "$(bm BM_GenJsonDataFirst members) members"
row "  GenJsonData, rebuild" "$(us BM_GenJsonDataRebuild)" "$(bm BM_GenJsonDataRebuild allocs) allocs"
row "  RoundDone mode 1 ($(bm BM_RoundDone/mode:1 alarms) alarms, $(bm BM_RoundDone/mode:1 ai) AI)" \
    "$(us BM_RoundDone/mode:1)" "$(bm BM_RoundDone/mode:1 allocs) allocs"
row "  RoundDone mode 5 (4 limits on 20 signals)" "$(us BM_RoundDone/mode:5)" "$(bm BM_RoundDone/mode:5 allocs) allocs"
row "  command 801 ($(bm BM_Command801 bytes) bytes of text)" "$(us BM_Command801)" "$(bm BM_Command801 allocs) allocs"
one=$(bm BM_Units/units:1 real_time)
for n in 1 8 32 64; do
  v=$(calc "$(bm "BM_Units/units:$n" real_time) / $n")
  a=$(calc "$(bm "BM_Units/units:$n" allocs) / $n")
  if [ "$n" = 64 ]; then goal="" status=""; else goal="<= 1.25 x 1 device" status=$(ok "$v <= 1.25 * $one"); fi
  row "  round per unit, $n device(s) in turn, mode 1" "$(calc "sprintf(\"%.1f us, %.0f allocs\", $v / 1000, $a)")" \
      "$goal" "$status"
done
row "    32 devices, a second round right after" \
    "$(calc "sprintf(\"%.1f us, %.0f allocs\", $(bm BM_UnitsWarm/units:32 real_time) / 32000, $(bm BM_UnitsWarm/units:32 allocs) / 32)")" \
    "(the caches warm)"
rule
echo "Memory"
row "  heap per device after a full round" \
    "$(calc "sprintf(\"%d B, %d blocks\", $(get heap_heap_per_device_bytes), $(get heap_blocks_per_device))")" \
    "sizeof(zel) $(get heap_sizeof_zel) B"
row "    of which the object" "$(get heap_object_bytes) B"
row "    configuration (56 alarms, $(get heap_ai_signals) AI, 4 x 20 limits)" "$(get heap_configuration_bytes) B"
row "    first round (snapshot, report entries, batch)" "$(get heap_round_bytes) B"
for layout in 1x1 8x1 32x1; do
  row "  zel-host VmRSS, $(get "scale_${layout}_units") units" "$(get "scale_${layout}_rss_kib") KiB"
done
row "  zel-host VmRSS, 8 units on one line" "$(get scale_1x8_rss_kib) KiB"
rule
echo "Units over the example map file (mode 1, $(get units_ai_signals) AI, $(get units_alarm_signals) alarms; callgrind, instructions)"
row "  steady round, whole process" "$(get ir_round_total)"
row "    of it the plug-in's" "$(get ir_round_plugin)" "<= 150000" "$(ok "$(get ir_round_plugin) <= 150000")"
row "  snapshot rebuild" "$(get ir_rebuild_plugin)" "<= 40000" "$(ok "$(get ir_rebuild_plugin) <= 40000")"
row "  allocations per steady round, process-wide" "$(get units_heap_allocations_per_round)" "<= 5" \
    "$(ok "$(get units_heap_allocations_per_round) <= 5")"
row "    operator new per steady round" "$(get units_new_per_round)" "0" "$(ok "$(get units_new_per_round) == 0")"
row "  heap per further unit (1, then 9 units)" "$(get units_heap_per_further_unit_bytes) B" "<= 40 KiB" \
    "$(ok "$(get units_heap_per_further_unit_bytes) <= 40960")"
row "    snapshot" "$(get units_stage_snapshot_bytes) B"
row "    settings (map tables shared)" "$(get units_stage_settings_bytes) B"
row "    batch held between rounds" "$(get units_batch_capacity_bytes) B"
for form in yaml ini; do
  row "  InitSetting, first unit, $form" "$(get "ir_init_$form")"
  row "  32 units to their first round, $form" "$(get "ir_startup32_$form")" "<= 30 M" \
      "$(ok "$(get "ir_startup32_$form") <= 30000000")"
done
row "  zel.so armhf, stripped" "$(get armhf_zel_stripped_bytes) B" "<= 112 KiB" \
    "$(ok "$(get armhf_zel_stripped_bytes) <= 114688")"
rule
for baud in 9600 115200; do
for unit in "" prompt_; do
  p="line_${baud}_${unit}"
  case $unit in
    prompt_) kind="a unit that answers at once" ;;
    *) kind="a unit that keeps the silence" ;;
  esac
  echo "Poll cycle at $baud baud, 8N1, $kind (median of $(get "${p}rounds") rounds each, the masters taking turns)"
  row "  physical bound" "$(calc "sprintf(\"%.1f ms\", $(get "${p}bound_ms"))")"
  row "  machine: steal, load" "$(calc "sprintf(\"%.1f %%, %.1f\", $(get "${p}steal_pct"), $(get "${p}load"))")"
  row "  zel-host (min .. max)" "$(calc "sprintf(\"%.1f ms (%.1f..%.1f)\", $(get "${p}zel_ms"), $(get "${p}zel_min_ms"), $(get "${p}zel_max_ms"))")"
  row "  libmodbus (min .. max)" "$(calc "sprintf(\"%.1f ms (%.1f..%.1f)\", $(get "${p}libmodbus_ms"), $(get "${p}libmodbus_min_ms"), $(get "${p}libmodbus_max_ms"))")"
  row "  libmodbus keeping the frame silence" "$(calc "sprintf(\"%.1f ms (%.1f..%.1f)\", $(get "${p}libmodbus_gap_ms"), $(get "${p}libmodbus_gap_min_ms"), $(get "${p}libmodbus_gap_max_ms"))")"
  # The bound holds the silence before each answer: a goal only for the unit that keeps it.
  if [ -z "$unit" ]; then
    row "  zel-host / bound" "$(get "${p}zel_over_bound")" "<= 1.04" "$(ok "$(get "${p}zel_over_bound") <= 1.04")"
  else
    row "  zel-host / bound" "$(get "${p}zel_over_bound")"
  fi
  goal=$(get "${p}zel_over_libmodbus_gap_goal")
  row "  zel-host / libmodbus with silence" "$(get "${p}zel_over_libmodbus_gap")" "<= $goal" \
      "$(ok "$(get "${p}zel_over_libmodbus_gap") <= $goal")"
  row "  CPU per cycle: zel-host, libmodbus" "$(calc "sprintf(\"%.0f us, %.0f us\", $(get "${p}zel_cpu_us"), $(get "${p}libmodbus_cpu_us"))")"
  goal=$(get "${p}cpu_over_libmodbus_goal")
  row "    zel-host / libmodbus" "$(get "${p}cpu_over_libmodbus")" "<= $goal" "$(ok "$(get "${p}cpu_over_libmodbus") <= $goal")"
  row "  system calls per cycle: zel-host, libmodbus" "$(calc "sprintf(\"%.0f, %.0f\", $(get "${p}zel_calls"), $(get "${p}libmodbus_calls"))")"
  goal=$(get "${p}calls_over_libmodbus_goal")
  row "    zel-host / libmodbus" "$(get "${p}calls_over_libmodbus")" "<= $goal" "$(ok "$(get "${p}calls_over_libmodbus") <= $goal")"
done
done
rule
echo "Runner CPU per round per unit (unpaced, 115200 baud, a round every 100 ms, $scale_rounds rounds, median of $scale_repeat runs)"
first=$(get scale_1x1_cpu_us_per_round_unit)
first_sw=$(get scale_1x1_switches_per_round_unit)
for layout in 1x1 8x1 32x1 1x8; do
  v=$(get "scale_${layout}_cpu_us_per_round_unit")
  sw=$(get "scale_${layout}_switches_per_round_unit")
  case $layout in
    1x8) label="8 units on one line" ;;
    *) label="$(get "scale_${layout}_units") unit(s), a line each" ;;
  esac
  row "  $label: CPU" "$(calc "sprintf(\"%.0f us (%.0f..%.0f)\", $v, $(get "scale_${layout}_cpu_min_us"), $(get "scale_${layout}_cpu_max_us"))")" \
      "<= 1.25 x 1 unit" "$(ok "$v <= 1.25 * $first")"
  row "    context switches" "$sw" "<= 1.25 x 1 unit" "$(ok "$sw <= 1.25 * $first_sw")"
  row "    machine: steal, load" "$(calc "sprintf(\"%.1f %%, %.1f\", $(get "scale_${layout}_steal_pct"), $(get "scale_${layout}_load"))")"
done
rule
echo "Adapters and device servers at 9600 baud, 8N1, paced (median of $(get transport_rounds) rounds each, taking turns)"
for t in direct chunks16 echo echo_chunks16 tcp; do
  case $t in
    direct) label="direct line" ;;
    chunks16) label="USB chunks, 16 ms" ;;
    echo) label="echoing adapter, serial.localEcho" ;;
    echo_chunks16) label="echo in 16 ms chunks" ;;
    tcp) label="TCP through socat" ;;
  esac
  row "  $label" "$(calc "sprintf(\"%.1f ms (%.1f..%.1f)\", $(get "transport_${t}_ms"), $(get "transport_${t}_min_ms"), $(get "transport_${t}_max_ms"))")" \
      "x $(get "transport_${t}_over_direct") of direct" "$(get "transport_${t}_repeated") repeated"
done
row "  machine: load" "$(get transport_load)"
