#!/usr/bin/env python3
"""The plug-in's share of one callgrind dump: its own functions' instructions and those of
the libraries it calls (the JSON library, the C and C++ libraries), without the host
stand-in's (the Modbus master, its CRC, the threshold calls, the hand-over).

    callgrind_share.py DUMP [DIVISOR]

Prints "total N" (everything in the dump) and "plugin N", each divided by DIVISOR (the
rounds the dump covers). Functions are told by their names: the plug-in's live in its
namespaces and classes, the stand-in's in the host's classes and namespace."""
import re
import sys

from callgrind_dump import records

PLUGIN = re.compile(r"^(zel::|UniDataDevice<|signals::|alarms::|config::|control::|device::|record::|"
                    r"host_lines::|texts::|zelProvider|get_providers)")
# The stand-in: the host's classes (their code here is ours, not the plug-in's) and its
# file-local helpers (devices.cpp's rule store).
STANDIN = re.compile(r"^(SMDVDevice::|SMDSPDevice::|SPModbus::|VDeviceInterface::|standin::|"
                     r"\(anonymous namespace\)::(add_rule|take_back|list)\b)")


def kind(name):
    if PLUGIN.match(name):
        return "plugin"
    if STANDIN.match(name):
        return "standin"
    return "library"


def main():
    path = sys.argv[1]
    divisor = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    total = 0
    plugin = 0
    current = None   # kind of the function whose costs follow
    callee = None    # kind of the function of the call whose cost comes next
    summary = None
    for record, value in records(path):
        if record == "summary":
            summary = value
        elif record == "fn":
            current = kind(value)
            callee = None
        elif record == "cfn":
            callee = kind(value)
        elif record == "cost":
            if callee is not None:
                # A call: the plug-in's calls into libraries count as the plug-in's
                # work, its calls into the stand-in do not.
                if current == "plugin" and callee == "library":
                    plugin += value
                callee = None
            else:
                total += value
                if current == "plugin":
                    plugin += value
    if summary is not None:
        total = summary
    print("total %.0f" % (total / divisor))
    print("plugin %.0f" % (plugin / divisor))


if __name__ == "__main__":
    main()
