#!/usr/bin/env bash
# Does the suite catch what a user would feel? Applies each fault of bench/mutants.txt alone
# to a scratch copy of the tree, rebuilds it, runs the whole suite and reports which tests
# failed. A fault no test catches is a hole in the suite. On demand, not in CI: one fault
# costs a rebuild and a suite run.
#   bench/mutants.sh [NAME...]   only the faults of these names
#   ZEL_MUTANTS_DIR    scratch folder (default: a new one under /tmp, removed at the end)
#   ZEL_MUTANTS_JOBS   parallel tests (default: the number of processors)
#   ZEL_MUTANTS_WRITE=1  also put the table into bench/RESULTS.md, section "Mutants"
#   ZEL_MUTANTS_COMMIT   test the tree of this commit instead (its code and its tests; the
#                        faults are still this tree's list), e.g. to see what an older suite
#                        missed
# Progress goes to standard error, the table (Markdown) to standard output. The exit status
# is 1 when a fault was not caught.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
list=bench/mutants.txt
jobs=${ZEL_MUTANTS_JOBS:-$(nproc)}

scratch=${ZEL_MUTANTS_DIR:-}
if [ -z "$scratch" ]; then
  scratch=$(mktemp -d /tmp/zel-mutants-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"

# The tree as it is, uncommitted changes included, without build folders. The copies get the
# time of now (-m): a file older than the object an earlier run built from a fault of it
# would not be compiled again.
echo "mutants: copying the tree to $scratch" >&2
tested=${ZEL_MUTANTS_COMMIT:-$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' with changes')}
if [ -n "${ZEL_MUTANTS_COMMIT:-}" ]; then
  git archive "$ZEL_MUTANTS_COMMIT" | tar -xmf - -C "$scratch"
else
  git ls-files --cached --others --exclude-standard -z | tar -cf - --null -T - | tar -xmf - -C "$scratch"
fi

# The suite reads the tree's file list from git (layer_includes): the copy is a checkout too.
(cd "$scratch" && { [ -d .git ] || git init -q; } && git add -A && git -c user.name=mutants -c user.email=mutants@localhost commit -qm tree --allow-empty) >/dev/null

build() { (cd "$scratch" && cmake --preset dev >/dev/null && cmake --build --preset dev >"$scratch/build.log" 2>&1) </dev/null; }
# The programs that failed and the first three test cases that did: "prog; prog (Suite.Case, ...)".
run_suite() {
  local log=$scratch/ctest.log
  # A test that fails is run once more and counts only when it fails again: the fault makes
  # it fail every time, a load-dependent flake would not.
  (cd "$scratch" && ctest --test-dir build/dev -j"$jobs" --timeout 300 --repeat until-pass:2 --output-on-failure \
     >"$log" 2>&1) </dev/null && return 0
  awk '
    /Test +#[0-9]+: / { cur = $0; sub(/^.*Test +#[0-9]+: /, "", cur); sub(/ .*$/, "", cur) }
    /^The following tests FAILED:/ { listing = 1; next }
    listing && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); sub(/ \(.*$/, ""); failed[++n] = $0; bad[$0] = 1; next }
    /^\[  FAILED  \] [^ ]+\.[^ ]+/ && !/listed below/ {
      name = $4; sub(/,$/, "", name)
      if (!((cur SUBSEP name) in seen)) { seen[cur, name] = 1; owner[++m] = cur; cases[m] = name }
    }
    END {
      text = ""
      for (i = 1; i <= n; i++) text = text (i > 1 ? "; " : "") failed[i]
      shown = ""; k = 0
      for (i = 1; i <= m; i++) {
        if (!(owner[i] in bad)) continue
        if (++k <= 3) shown = shown (k > 1 ? ", " : "") cases[i]
      }
      if (k > 3) shown = shown ", ..."
      print text (shown != "" ? " (" shown ")" : "")
    }' "$log"
  return 1
}

echo "mutants: building and testing the tree as it is" >&2
build || { echo "mutants: the tree does not build; see $scratch/build.log" >&2; exit 2; }
if ! failing=$(run_suite); then
  echo "mutants: the suite fails without any fault: $failing" >&2
  exit 2
fi

table="| Fault | What a user would see | Caught by |
|---|---|---|"
missed=0
while IFS=$'\t' read -r name file script feel; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx -- "$name"; then continue; fi
  target=$scratch/$file
  if [ ! -f "$target" ]; then
    result="not applied: no file $file"
  else
    cp "$target" "$scratch/original"
    sed -e "$script" "$scratch/original" >"$target"
    if cmp -s "$target" "$scratch/original"; then
      result="not applied: the script changes nothing in $file"
    else
      echo "mutants: $name" >&2
      start=$SECONDS
      if ! build; then
        result="does not build (a fault the compiler refuses is no test of the suite)"
      elif failing=$(run_suite); then
        result="**NOT CAUGHT**"
        missed=$((missed + 1))
      else
        result=$failing
      fi
      echo "mutants: $name: $result ($((SECONDS - start)) s)" >&2
    fi
    cp "$scratch/original" "$target"
  fi
  table+=$'\n'"| \`$name\` (\`$file\`) | $feel | $result |"
done <"$list"

# The last build had the last fault in it: leave the scratch tree as it was given.
build || true

echo "$table"
if [ "${ZEL_MUTANTS_WRITE:-0}" = 1 ]; then
  section="## Mutants: faults the suite must catch

\`bench/mutants.sh\` applies each fault of \`bench/mutants.txt\` alone to a scratch copy of the
tree, rebuilds it and runs the whole suite (ctest -j$jobs). Last run: $(date -u '+%Y-%m-%d %H:%M UTC'),
the tree of commit $tested.

$table"
  python3 - "$top/bench/RESULTS.md" "$section" <<'EOF'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip("\n") + "\n"
text = open(path, encoding="utf-8").read()
pattern = re.compile(r"^## Mutants: faults the suite must catch\n.*?(?=^## |\Z)", re.S | re.M)
if pattern.search(text):
    text = pattern.sub(lambda m: section + "\n", text)
else:
    text = text.rstrip("\n") + "\n\n" + section
open(path, "w", encoding="utf-8").write(text.rstrip("\n") + "\n")
EOF
fi
[ "$missed" -eq 0 ]
