#!/usr/bin/env bash
# Which library or host binary provides each symbol that zel.so leaves undefined.
#
#   symbol-check.sh [--root DIR] [--libdir DIR]... ZEL_SO HOST_BINARY
#
# HOST_BINARY is the program that loads the plug-in (the host application, or zel-host):
# it provides the host's symbols. Libraries are looked up as the dynamic linker of the
# target would find them: the host binary's needed libraries, then the plug-in's own, each
# with theirs, by soname in --libdir folders first, then in DIR/lib/<multiarch>,
# DIR/usr/lib/<multiarch>, DIR/lib and DIR/usr/lib (--root: a target's root file
# system, default /). Only libraries of zel.so's own ELF class and machine count.
# A versioned symbol (name@GLIBCXX_3.4.29) is provided only by a definition of that
# version. Prints one line per symbol, "symbol  provider"; exits 1 naming every symbol
# that nothing provides (weak references, which the loader may leave unresolved, are
# listed but do not fail). Uses readelf only (binutils); c++filt, when present, adds the
# readable names of the missing ones.
set -euo pipefail

usage() { sed -n '4p' "$0" | sed 's/^# *//' >&2; exit 2; }

root=/
libdirs=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --root) root=${2:?--root needs a folder}; shift 2 ;;
    --libdir) libdirs+=("${2:?--libdir needs a folder}"); shift 2 ;;
    -h|--help) usage ;;
    -*) echo "symbol-check: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ "$#" -eq 2 ] || usage
plugin=$1 host=$2
for file in "$plugin" "$host"; do
  [ -r "$file" ] || { echo "symbol-check: $file cannot be read" >&2; exit 2; }
done

# "ELF32 ARM" or "ELF64 Advanced Micro Devices X86-64": what a library must be to count.
elf_kind() {
  LC_ALL=C readelf -h "$1" 2>/dev/null |
    awk -F: '/^ *Class:/ {gsub(/^ +/, "", $2); c = $2} /^ *Machine:/ {gsub(/^ +/, "", $2); m = $2}
             END {if (c != "") print c " " m}'
}
kind=$(elf_kind "$plugin")
[ -n "$kind" ] || { echo "symbol-check: $plugin is not an ELF file" >&2; exit 2; }
[ "$(elf_kind "$host")" = "$kind" ] || {
  echo "symbol-check: $host is not a $kind binary like $plugin" >&2; exit 2; }

case "$kind" in
  "ELF32 ARM") multiarch=arm-linux-gnueabihf ;;
  "ELF64 AArch64") multiarch=aarch64-linux-gnu ;;
  "ELF64 Advanced Micro Devices X86-64") multiarch=x86_64-linux-gnu ;;
  "ELF32 Intel 80386") multiarch=i386-linux-gnu ;;
  *) multiarch="" ;;
esac
root=${root%/}
search=("${libdirs[@]}")
[ -n "$multiarch" ] && search+=("$root/lib/$multiarch" "$root/usr/lib/$multiarch")
search+=("$root/lib" "$root/usr/lib")

needed() { LC_ALL=C readelf -d "$1" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $5); print $5}'; }

find_library() {
  local dir
  for dir in "${search[@]}"; do
    if [ -f "$dir/$1" ] && [ "$(elf_kind "$dir/$1")" = "$kind" ]; then
      echo "$dir/$1"
      return 0
    fi
  done
  return 1
}

# Providers in the order the loader searches them: the host binary and its libraries
# (the global scope), then the plug-in's own libraries; each library once.
providers=("$host")
declare -A seen=()
unresolved=()
queue=("$host" "$plugin")
while [ "${#queue[@]}" -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for soname in $(needed "$file"); do
    [ -n "${seen[$soname]:-}" ] && continue
    seen[$soname]=1
    if path=$(find_library "$soname"); then
      providers+=("$path")
      queue+=("$path")
    else
      unresolved+=("$soname (needed by $(basename "$file"))")
    fi
  done
done

# readelf --dyn-syms -W, one row per symbol: Num Value Size Type Bind Vis Ndx Name [(n)].
# A definition name@@V is the default version: it also answers an unversioned reference.
definitions=$(mktemp)
for provider in "${providers[@]}"; do
  LC_ALL=C readelf --dyn-syms -W "$provider" | awk -v provider="$provider" '
    $1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {
      name = $8
      if (index(name, "@@")) { split(name, part, "@@"); print part[1] "@" part[2] "\t" provider; print part[1] "\t" provider }
      else print name "\t" provider
    }'
done >"$definitions"

status=0
missing=$(mktemp)
trap 'rm -f "$definitions" "$missing"' EXIT
LC_ALL=C readelf --dyn-syms -W "$plugin" |
  awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" {print $8 "\t" $5}' |
  awk -F'\t' -v definitions="$definitions" -v missing="$missing" '
    BEGIN { while ((getline line < definitions) > 0) {
              split(line, f, "\t"); if (!(f[1] in from)) from[f[1]] = f[2] } }
    { if ($1 in from) { print $1 "  " from[$1]; provided++ }
      else if ($2 == "WEAK") { print $1 "  (weak, not provided)"; weak++ }
      else { print $1 "  MISSING"; print $1 > missing; m++ } }
    END { printf "%d undefined symbols: %d provided, %d weak not provided, %d missing\n",
                 NR, provided, weak, m > "/dev/stderr" }'
while read -r symbol; do
  status=1
  readable=$symbol
  command -v c++filt >/dev/null && readable=$(echo "$symbol" | c++filt)
  if [ "$readable" = "$symbol" ]; then echo "missing: $symbol" >&2
  else echo "missing: $symbol  ($readable)" >&2; fi
done <"$missing"
for library in "${unresolved[@]}"; do
  echo "symbol-check: library not found: $library" >&2
  status=1
done
exit "$status"
