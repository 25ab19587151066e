#!/usr/bin/env python3
"""Every #include of the tree against the layer order that README.md states.

The README's layout table lists the folders bottom to top; each row names the folders its
files may include besides their own. Checked here:
- the statement itself: each folder a row lets in stands in a row above it (the order is
  an order, no cycle), and every folder with sources has a row;
- every quoted #include of every source resolves to a file of a folder the row allows.
Fails naming each file, its include and the rule it breaks.

    layer_includes.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
CODE = re.compile(r"`([^`]+)`")


def statement(readme):
    """The layout table's rows in order: [(folders, allowed or None for any)]."""
    text = open(readme, encoding="utf-8").read()
    section = text.split("## Layout\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or cells[0] in ("folder", "") or set(cells[0]) <= {"-"}:
            continue
        folders = [f.rstrip("/") for f in CODE.findall(cells[0])]
        if not folders:
            continue
        allowed = None if cells[1] == "any" else {f.rstrip("/") for f in CODE.findall(cells[1])}
        rows.append((folders, allowed))
    if not rows:
        sys.exit(f"{readme}: no layout table under '## Layout'")
    return rows


def layer_of(path, layers):
    """The longest stated folder that holds path (tools/zel-host before tools)."""
    best = None
    for layer in layers:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    rows = statement(os.path.join(root, "README.md"))
    problems = []

    rules = {}
    for index, (folders, allowed) in enumerate(rows):
        below = {f for earlier, _ in rows[:index] for f in earlier}
        if allowed is not None:
            for name in sorted(allowed - below):
                problems.append(f"README.md: {folders[0]}/ may include {name}/, which is not a row above it")
        for folder in folders:
            rules[folder] = allowed

    tracked = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True, check=True)
    sources = [p for p in tracked.stdout.split() if p.endswith(SOURCE_SUFFIXES)]
    if not sources:
        sys.exit("no sources found: is SOURCE_DIR a checkout?")

    for source in sources:
        layer = layer_of(source, rules)
        if layer is None:
            problems.append(f"{source}: its folder has no row in the README's layout table")
            continue
        allowed = rules[layer]
        if allowed is None:
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as file:
            includes = INCLUDE.findall(file.read())
        for include in includes:
            # As the compiler finds a quoted include: beside the file first, then from the top.
            beside = os.path.normpath(os.path.join(os.path.dirname(source), include))
            target = beside if os.path.exists(os.path.join(root, beside)) else os.path.normpath(include)
            if not os.path.exists(os.path.join(root, target)):
                continue  # generated (zel_version.h) or a library's
            other = layer_of(target, rules)
            if other == layer or other in allowed:
                continue
            problems.append(f"{source}: includes \"{include}\" ({other or 'outside every layer'}/), "
                            f"not among what {layer}/ may include")

    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(sources)} sources, {len(rules)} folders: every include follows the stated order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
