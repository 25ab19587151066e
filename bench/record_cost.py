#!/usr/bin/python3
"""What zel-host --record costs, and how large a recording grows.

CPU: unit-sim (frozen, unpaced, 115200 baud) on a pseudo-terminal of its own, and zel-host
against it, a round every 10 ms; zel-host's own CPU (user + system, from wait4: it has no
children here) for a short and a long run, so that the difference per round leaves the
start-up out. With and without --record, the four runs in turn, `repeat` times; the medians
and their ratio (recording / anchor, the same runner without it, measured side by side).

Size: a run at 9600 baud against a paced unit-sim (bytes leave one character time apart, as
on the wire), a round a second: the recording's bytes per round after its header, and what
that makes in an hour (3600 rounds).

    bench/record_cost.py [--build build/dev] [--short 40] [--long 240] [--repeat 3] [--size-rounds 8]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from sim_process import start_sim, stop_sim


def host_cpu(host, pty, baud, rounds, interval, workdir, record=None):
    """zel-host's own CPU seconds for `rounds` rounds."""
    argv = [host, "--port", pty, "--baud", str(baud), "--rounds", str(rounds), "--interval", interval, "--quiet",
            "--workdir", workdir]
    if record:
        argv += ["--record", record]
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("zel-host ended with %d" % process.returncode)
    return usage.ru_utime + usage.ru_stime


def header_bytes(path):
    size = 0
    with open(path, "rb") as f:
        for line in f:
            if line[:1].isdigit():
                break
            size += len(line)
    return size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--short", type=int, default=40)
    parser.add_argument("--long", type=int, default=240)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--size-rounds", type=int, default=8)
    args = parser.parse_args()
    host = os.path.join(args.build, "tools/zel-host/zel-host")
    sim = os.path.join(args.build, "tools/unit-sim/unit-sim")

    with tempfile.TemporaryDirectory() as work:
        record = os.path.join(work, "run.rec")
        per_round = {"anchor": [], "record": []}
        process, pty = start_sim(sim, "--freeze", "--baud", "115200")
        try:
            for _ in range(args.repeat):
                for kind in ("anchor", "record"):
                    recording = record if kind == "record" else None
                    short = host_cpu(host, pty, 115200, args.short, "0.01", work, recording)
                    long = host_cpu(host, pty, 115200, args.long, "0.01", work, recording)
                    per_round[kind].append((long - short) / (args.long - args.short))
        finally:
            stop_sim(process)
        anchor = statistics.median(per_round["anchor"])
        recorded = statistics.median(per_round["record"])
        print("record_cpu_anchor_us_per_round %.1f" % (anchor * 1e6))
        print("record_cpu_record_us_per_round %.1f" % (recorded * 1e6))
        print("record_cpu_ratio %.3f" % (recorded / anchor))
        # Each repeat's two runs were taken one right after the other: their ratio is the
        # steadier figure on a busy machine.
        pairs = [r / a for a, r in zip(per_round["anchor"], per_round["record"])]
        print("record_cpu_pair_ratio_median %.3f (%.3f..%.3f)" % (statistics.median(pairs), min(pairs), max(pairs)))
        print("record_cpu_runs %s" % json.dumps({k: [round(v * 1e6, 1) for v in vs] for k, vs in per_round.items()}))

        process, pty = start_sim(sim, "--freeze", "--baud", "9600", "--pace")
        try:
            host_cpu(host, pty, 9600, args.size_rounds, "1", work, record)
        finally:
            stop_sim(process)
        total = os.path.getsize(record)
        with open(record, "rb") as f:
            lines = f.read().split(b"\n")
        chunks = sum(1 for line in lines if b" 0 rx " in line or b" 0 tx " in line)
        body = total - header_bytes(record)
        print("record_9600_rounds %d" % args.size_rounds)
        print("record_9600_bytes_per_round %.0f" % (body / args.size_rounds))
        print("record_9600_chunk_lines_per_round %.1f" % (chunks / args.size_rounds))
        print("record_9600_mib_per_hour %.1f" % (body / args.size_rounds * 3600 / 2**20))


if __name__ == "__main__":
    sys.exit(main())
