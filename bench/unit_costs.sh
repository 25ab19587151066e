#!/usr/bin/env bash
# Costs of units configured from the example map file, as "key value" lines:
#   instructions per steady round and per snapshot rebuild (callgrind; the plug-in's share
#   told from the host stand-in's by bench/callgrind_share.py), allocations per steady
#   round (every malloc of the process), heap per further unit (1 and 9 units), start-up
#   instructions (InitSetting alone, 32 units to their first round; YAML and INI), and the
#   stripped size of the armhf zel.so when the armhf build is configured (build/armhf).
#   bash bench/unit_costs.sh BUILD      (BUILD: a Release build with bench/unit_cost)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
program=$build/bench/unit_cost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rounds=20
"$program" rounds "$rounds" | sed 's/^/units_/'
"$program" heap | sed 's/^/units_/'

# callgrind DUMPFILE-PREFIX ARGS...: runs unit_cost under callgrind, one file per dump.
callgrind() {
  local prefix=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$prefix.%p" "$program" "$@" >/dev/null 2>"$work/$prefix.log" ||
    { cat "$work/$prefix.log" >&2; exit 1; }
}
# dump PREFIX TRIGGER: the file of the dump that TRIGGER made
dump() { grep -l "^desc: Trigger: Client Request: $2\$" "$work/$1".*.[0-9]* | head -n 1; }
share() { python3 bench/callgrind_share.py "$@"; }

callgrind round rounds "$rounds"
share "$(dump round round)" "$rounds" | sed 's/^/ir_round_/'
share "$(dump round rebuild)" "$rounds" | sed 's/^/ir_rebuild_/'
for form in yaml ini; do
  callgrind "startup_$form" startup 32 "$form"
  share "$(dump "startup_$form" init)" | sed -n "s/^total/ir_init_${form}/p"
  share "$(dump "startup_$form" startup)" | sed -n "s/^total/ir_startup32_${form}/p"
done

if [ -f build/armhf/build.ninja ] && command -v arm-linux-gnueabihf-strip >/dev/null; then
  cmake --build build/armhf --target zel >&2
  arm-linux-gnueabihf-strip -o "$work/zel.so" build/armhf/zel.so
  echo "armhf_zel_stripped_bytes $(stat -c %s "$work/zel.so")"
fi
