#!/usr/bin/env bash
# Extra CI jobs beyond ./dev test (which builds and runs the native suite):
#   asan    the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan    the concurrency test under ThreadSanitizer
#   armhf   the whole suite cross-built for 32-bit ARM, run under qemu-arm; zel.so's size
#   fuzz    the libFuzzer targets: seeds and regressions, then 30 s of fuzzing each
# Every job runs even when an earlier one failed; the script fails if any did.
#   bash cmake/ci.sh [JOB...]        (default: all, in the order above)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=cmake/packages.sh
. cmake/packages.sh

JOBS=$(nproc)
FUZZ_SECONDS=${ZEL_FUZZ_SECONDS:-30}
# The fuzz targets, as fuzz/CMakeLists.txt builds them.
mapfile -t FUZZ_TARGETS < <(grep -E '^[a-z_]+$' fuzz/targets.txt)

section() { printf '\n==================== %s ====================\n' "$*"; }

job_asan() {
  cmake --preset asan --fresh
  cmake --build --preset asan
  ctest --preset asan -j "$JOBS"
}

job_tsan() {
  cmake --preset tsan --fresh
  cmake --build --preset tsan
  # Interleavings differ from run to run: a few runs find more.
  ctest --preset tsan --repeat until-fail:3
}

job_armhf() {
  bash cmake/armhf-setup.sh
  cmake --preset armhf --fresh
  cmake --build --preset armhf
  local stripped=build/armhf/zel.stripped.so
  arm-linux-gnueabihf-strip -o "$stripped" build/armhf/zel.so
  file build/armhf/zel.so | sed 's/, BuildID[^,]*//'
  echo "zel.so (armhf, Release): $(stat -c %s build/armhf/zel.so) bytes, stripped $(stat -c %s "$stripped") bytes"
  ctest --preset armhf -j "$JOBS"
}

job_fuzz() {
  install_packages clang-14 libclang-rt-14-dev llvm-14
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
  cmake --preset fuzz --fresh
  cmake --build --preset fuzz
  # Seeds and regressions, once each.
  ctest --preset fuzz -j "$JOBS"

  # Then fuzzing proper, all targets side by side. New inputs go to a scratch corpus
  # under build/, never into the seed corpus in the repository.
  # Absolute paths: the targets work in a scratch directory of their own.
  local out=$PWD/build/fuzz/run target failed=0
  rm -rf "$out"
  for target in "${FUZZ_TARGETS[@]}"; do
    mkdir -p "$out/$target/corpus" "$out/$target/artifacts"
    local dict=()
    [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="$PWD/fuzz/dict/$target.dict")
    build/fuzz/fuzz/fuzz-"$target" "$out/$target/corpus" "$PWD/fuzz/corpus/$target" "${dict[@]}" \
      -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/$target/artifacts/" >"$out/$target/log" 2>&1 &
    echo "$!" >"$out/$target/pid"
  done
  for target in "${FUZZ_TARGETS[@]}"; do
    local rc=0
    wait "$(cat "$out/$target/pid")" || rc=$?
    echo "--- fuzz-$target: exit $rc"
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)|^#[0-9]+ +DONE' \
      "$out/$target/log" || true
    if [ "$rc" -ne 0 ]; then
      failed=1
      # The report, and the input that caused it, so it can become a regression:
      # fuzz/regressions/<target>/<name> (replayed by the fuzz-<target> test of every build).
      grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse|RELOAD)' "$out/$target/log" | tail -n 60
      for artifact in "$out/$target/artifacts"/*; do
        [ -f "$artifact" ] || continue
        echo "input $artifact (base64): $(base64 -w0 "$artifact")"
      done
    fi
  done
  return "$failed"
}

ALL=(asan tsan armhf fuzz)
[ "$#" -gt 0 ] && ALL=("$@")

declare -A RESULT DURATION
overall=0
for job in "${ALL[@]}"; do
  section "$job"
  start=$SECONDS
  set +e
  (set -e; "job_$job")
  rc=$?
  set -e
  DURATION[$job]=$((SECONDS - start))
  if [ "$rc" -eq 0 ]; then RESULT[$job]=passed; else RESULT[$job]="FAILED (exit $rc)"; overall=1; fi
  echo "ci: $job ${RESULT[$job]} in ${DURATION[$job]} s"
done

section "summary"
for job in "${ALL[@]}"; do
  printf '%-6s %-20s %5s s\n' "$job" "${RESULT[$job]}" "${DURATION[$job]}"
done
exit "$overall"
