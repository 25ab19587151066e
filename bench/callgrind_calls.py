#!/usr/bin/env python3
"""Inclusive instructions and calls of named functions in one callgrind dump.

    callgrind_calls.py DUMP FUNCTION...

Prints a line "INCLUSIVE CALLS FUNCTION" for each FUNCTION (its name as callgrind writes
it, demangled with its parameters, e.g. "zel::RefreshStatus()"). INCLUSIVE is the
function's own instructions and those of every call it makes (a function that calls itself
would count twice: the ones asked for here do not); CALLS the calls made to it."""
import sys

from callgrind_dump import records


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    path, wanted = sys.argv[1], sys.argv[2:]
    inclusive = {name: 0 for name in wanted}
    calls = {name: 0 for name in wanted}
    current = None  # the function whose costs follow
    callee = None   # the function of the last call line
    for kind, value in records(path):
        if kind == "fn":
            current = value
        elif kind == "cfn":
            callee = value
        elif kind == "calls" and callee in calls:
            calls[callee] += value
        elif kind == "cost" and current in inclusive:
            inclusive[current] += value  # its own, or the whole of a call it makes
    for name in wanted:
        print(inclusive[name], calls[name], name)


if __name__ == "__main__":
    main()
