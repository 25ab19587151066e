"""The lines of a callgrind dump that the bench scripts read, with callgrind's compressed
names ("(id) name" the first time, "(id)" after) written out."""
import re

NAME = re.compile(r"\((\d+)\)(?: (.*))?$")


def records(path):
    """Yields (kind, value) in the dump's order: ("summary", instructions of the whole run),
    ("fn", the function whose costs follow), ("cfn", the function of the call that follows),
    ("calls", calls made there), ("cost", instructions: the first event column; after a
    "calls" line the call's inclusive cost, else the function's own)."""
    names = {}
    positions = 1  # columns before the first event (the line number by default)

    def name_of(text):
        m = NAME.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "")

    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            line = line.rstrip("\n")
            if line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("summary:"):
                yield "summary", int(line.split()[1])
            elif line.startswith("fn="):
                yield "fn", name_of(line[3:])
            elif line.startswith("cfn="):
                yield "cfn", name_of(line[4:])
            elif line.startswith("calls="):
                yield "calls", int(line[6:].split()[0])
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                fields = line.split()
                yield "cost", int(fields[positions]) if len(fields) > positions else 0
