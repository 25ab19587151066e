#!/usr/bin/env bash
# Extra CI jobs beyond ./dev test (which builds and runs the native suite):
#   asan    the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan    the concurrency test and the snapshot's tests under ThreadSanitizer
#   armhf   the whole suite cross-built for 32-bit ARM, run under qemu-arm; zel.so's size
#   fuzz    the libFuzzer targets: seeds and regressions, then 30 s of fuzzing each
#   package the Debian packages for amd64 and armhf: the amd64 ones installed, run against
#           each other and removed again; the armhf ones checked (architecture, file list,
#           symbol check, a run under qemu-arm)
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

# Debian packages. Installing them needs root (or sudo); whatever happens, the job removes
# them again.
PACKAGES=(zel-tools zel-plugin)

package_sudo() { if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi; }

package_remove() {
  local pkg
  for pkg in "${PACKAGES[@]}"; do
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'installed'; then
      package_sudo dpkg -r "$pkg" >/dev/null
    fi
  done
}

# dpkg refuses to run while another dpkg or apt holds its lock: wait for it a while.
package_dpkg() {
  local try out
  for try in $(seq 60); do
    if out=$(package_sudo dpkg "$@" 2>&1); then return 0; fi
    grep -q -i 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

package_list() {
  local deb=$1
  echo "--- $(basename "$deb"): $(stat -c %s "$deb") bytes"
  dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/    /'
  dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ {printf "    %9d  %s\n", $3, substr($6, 2)}'
}

# package_expect DEB ARCH FILE...: the package's architecture, and that it holds the files
# and, in usr/bin and usr/lib, nothing else.
package_expect() {
  local deb=$1 arch=$2
  shift 2
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: not $arch" >&2; return 1; }
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || { echo "$deb: not version $VERSION" >&2; return 1; }
  local listed
  listed=$(dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ {print substr($6, 2)}')
  local file
  for file in "$@"; do
    grep -q -x -F "$file" <<<"$listed" || { echo "$deb: $file is missing" >&2; return 1; }
  done
  local extra
  extra=$(grep -E '^/usr/(bin|lib)/' <<<"$listed" | grep -v -x -F "$(printf '%s\n' "$@")" || true)
  [ -z "$extra" ] || { echo "$deb holds more than its install set: $extra" >&2; return 1; }
}

# package_run ZEL_HOST [EMULATOR...]: --version names one version and the plug-in beside
# it; three simulated rounds complete.
package_run() {
  local host=$1 plugin=$2
  shift 2
  local text scratch
  text=$("$@" "$host" --version)
  echo "$text" | sed 's/^/    /'
  grep -q -x "zel-host $VERSION commit .*" <<<"$(sed -n 1p <<<"$text")"
  grep -q -x "zel.so $VERSION commit .* ($plugin)" <<<"$(sed -n 2p <<<"$text")"
  [ "$(wc -l <<<"$text")" -eq 2 ]
  "$@" "$(dirname "$host")/unit-sim" --version | grep -x "unit-sim $VERSION commit .*" | sed "s/^/    /"
  scratch=$(mktemp -d)
  (cd "$scratch" && "$@" "$host" --simulate --rounds 3 --interval 0.2 2>"$scratch/log") || {
    cat "$scratch/log" >&2; rm -rf "$scratch"; return 1; }
  grep 'round 3 ok' "$scratch/log" | sed 's/^/    /'
  grep -q 'unit 1 round 3 ok' "$scratch/log" || { cat "$scratch/log" >&2; rm -rf "$scratch"; return 1; }
  rm -rf "$scratch"
}

job_package() {
  install_packages dpkg-dev file binutils
  bash cmake/armhf-setup.sh
  local preset
  for preset in package package-armhf; do
    cmake --preset "$preset" --fresh >/dev/null
    cmake --build --preset "$preset"
    rm -rf "build/$preset/packages"
    cpack --preset "$preset" >/dev/null
    # The version as CMake took it from project(): what every package and binary must say.
    VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
    local deb
    for deb in build/"$preset"/packages/*.deb; do package_list "$deb"; done
  done

  local native=build/package/packages armhf=build/package-armhf/packages
  local libdir=usr/lib/x86_64-linux-gnu armlib=usr/lib/arm-linux-gnueabihf
  package_expect "$native/zel-plugin_${VERSION}_amd64.deb" amd64 "/$libdir/zel/zel.so" \
    /usr/share/zel/examples/zel.yaml /usr/share/zel/symbol-check.sh /usr/share/doc/zel-plugin/copyright
  package_expect "$native/zel-tools_${VERSION}_amd64.deb" amd64 /usr/bin/zel-host /usr/bin/unit-sim "/$libdir/zel/zel-host-page.so" "/$libdir/zel/zel-host-history.so" \
    /usr/share/zel/service/zel-host.service /usr/share/doc/zel-tools/copyright
  package_expect "$armhf/zel-plugin_${VERSION}_armhf.deb" armhf "/$armlib/zel/zel.so" \
    /usr/share/zel/examples/zel.yaml /usr/share/zel/symbol-check.sh /usr/share/doc/zel-plugin/copyright
  package_expect "$armhf/zel-tools_${VERSION}_armhf.deb" armhf /usr/bin/zel-host /usr/bin/unit-sim "/$armlib/zel/zel-host-page.so" "/$armlib/zel/zel-host-history.so" \
    /usr/share/zel/service/zel-host.service /usr/share/doc/zel-tools/copyright

  # amd64: installed on this machine, run as installed, removed again (also on failure).
  package_remove
  trap package_remove EXIT
  package_dpkg -i "$native/zel-plugin_${VERSION}_amd64.deb" "$native/zel-tools_${VERSION}_amd64.deb"
  echo "installed: $(dpkg-query -W -f='${Package} ${Version} ${Architecture}, ' "${PACKAGES[@]}")"
  package_run /usr/bin/zel-host "/$libdir/zel/zel.so"
  /usr/share/zel/symbol-check.sh "/$libdir/zel/zel.so" /usr/bin/zel-host 2>&1 >/dev/null | sed 's/^/    /'
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /usr/share/zel/service/zel-host.service
  fi
  package_remove
  trap - EXIT
  local left
  for left in /usr/bin/zel-host /usr/bin/unit-sim "/$libdir/zel" /usr/share/zel; do
    [ ! -e "$left" ] || { echo "left behind after removal: $left" >&2; return 1; }
  done
  echo "removed: ${PACKAGES[*]}"

  # armhf: unpacked, the ARM zel.so checked against the ARM zel-host and the target's
  # libraries (multiarch under /, yaml-cpp's beside the sysroot), then run under qemu-arm.
  local unpacked=build/package-armhf/unpacked
  rm -rf "$unpacked"
  dpkg-deb -x "$armhf/zel-plugin_${VERSION}_armhf.deb" "$unpacked"
  dpkg-deb -x "$armhf/zel-tools_${VERSION}_armhf.deb" "$unpacked"
  readelf -h "$unpacked/$armlib/zel/zel.so" | grep 'Machine: *ARM$' >/dev/null
  readelf -A "$unpacked/$armlib/zel/zel.so" | grep 'Tag_ABI_VFP_args: VFP registers' >/dev/null
  "$unpacked/usr/share/zel/symbol-check.sh" --libdir build/armhf-sysroot/usr/lib/arm-linux-gnueabihf \
    "$unpacked/$armlib/zel/zel.so" "$unpacked/usr/bin/zel-host" 2>&1 >/dev/null | sed 's/^/    /'
  ZEL_TEST_EMULATOR="qemu-arm -L /" package_run "$PWD/$unpacked/usr/bin/zel-host" \
    "$PWD/$unpacked/$armlib/zel/zel.so" qemu-arm -L /
}

ALL=(asan tsan armhf fuzz package)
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
