#!/usr/bin/python3
"""What zel-host --history costs the runner, side by side with the same runner without it.

CPU and memory: unit-sim (unpaced, 115200 baud, its values moving) on a pseudo-terminal of
its own, and zel-host against it, a round every 10 ms; zel-host's own CPU (user + system,
from wait4: it has no children here) and its peak resident size for a short and a long
run, so that the difference per round leaves the start-up out. With and without
--history, the four runs in turn, `repeat` times; the medians and their ratio (history /
anchor: the same runner without it, measured in the same run).

Writes: a run of four units on one simulated line at a round a second each (as on site),
with the default commit interval: what the history's writer thread (named zel-history)
hands the kernel per minute (its write calls and bytes, /proc/PID/task/TID/io), its syncs
(strace, attached for a minute) and the database's pages in use per minute (a reader of its
own), and from that the bytes on disk per unit per day.

    bench/history_cost.py [--build build/bench] [--short 200] [--long 1200] [--repeat 3] [--size-seconds 180]
                          [--commit 10] [--writes-only]
"""
import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from sim_process import start_sim, stop_sim


def host_run(host, pty, rounds, workdir, history=None):
    """zel-host's own CPU seconds and peak resident KiB for `rounds` rounds."""
    argv = [host, "--port", pty, "--baud", "115200", "--rounds", str(rounds), "--interval", "0.01", "--quiet",
            "--workdir", workdir]
    if history:
        argv += ["--history", history]
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The peak resident size as the process itself reports it while it runs: wait4's
    # ru_maxrss keeps the parent's from before the exec.
    peak = 0
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        try:
            with open("/proc/%d/status" % process.pid) as f:
                peak = max([peak] + [int(line.split()[1]) for line in f if line.startswith("VmHWM:")])
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("zel-host ended with %d" % os.waitstatus_to_exitcode(status))
    return usage.ru_utime + usage.ru_stime, peak


def cpu_and_memory(args, host, sim):
    process, pty = start_sim(sim, "--baud", "115200")
    cpu = {"anchor": [], "history": []}
    rss = {"anchor": [], "history": []}
    with tempfile.TemporaryDirectory() as work:
        try:
            for _ in range(args.repeat):
                for kind in ("anchor", "history"):
                    costs = []
                    for rounds in (args.short, args.long):
                        folder = os.path.join(work, "h") if kind == "history" else None
                        if folder:
                            shutil.rmtree(folder, ignore_errors=True)
                        seconds, peak = host_run(host, pty, rounds, work, folder)
                        costs.append(seconds)
                        if rounds == args.long:
                            rss[kind].append(peak)
                    cpu[kind].append((costs[1] - costs[0]) / (args.long - args.short))
        finally:
            stop_sim(process)
    anchor, history = statistics.median(cpu["anchor"]), statistics.median(cpu["history"])
    return {"cpu_per_round_us_anchor": anchor * 1e6, "cpu_per_round_us_history": history * 1e6,
            "cpu_ratio": history / anchor, "peak_rss_kib_anchor": statistics.median(rss["anchor"]),
            "peak_rss_kib_history": statistics.median(rss["history"])}


def thread_io(pid, name):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == name:
                with open("/proc/%d/task/%s/io" % (pid, tid)) as io:
                    return {k: int(v) for k, v in (line.split(": ") for line in io.read().splitlines())}
    return None


def pages_in_use(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        count, = db.execute("SELECT page_count - freelist_count FROM pragma_page_count, pragma_freelist_count").fetchone()
        size, = db.execute("PRAGMA page_size").fetchone()
        return count * size
    finally:
        db.close()


def writes_and_size(args, host):
    units = 4
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "host.json")
        with open(config, "w") as f:
            json.dump({"interval": 1, "lines": [{"simulate": True, "serial": {"baud": 115200},
                                                 "units": [{"dataId": i + 1, "slave": i + 1} for i in range(units)]}],
                       "history": {"path": os.path.join(work, "history"), "commitSeconds": args.commit}}, f)
        process = subprocess.Popen([host, "--config", config, "--quiet", "--workdir", work],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            db = os.path.join(work, "history", "history.db")
            deadline = time.monotonic() + 20
            while not os.path.exists(db) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(60)  # past the first minute: its records and the schema written
            io0, size0, t0 = thread_io(process.pid, "zel-history"), pages_in_use(db), time.monotonic()
            syncs = None
            if shutil.which("strace"):
                trace = subprocess.Popen(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,pwrite64,write", "-p",
                                          str(process.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True)
                time.sleep(60)
                trace.send_signal(signal.SIGINT)
                table = trace.communicate(timeout=30)[1]
                syncs = sum(int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?f(?:data)?sync$",
                                                                   table, re.M))
            time.sleep(max(0, args.size_seconds - (time.monotonic() - t0)))
            io1, size1, t1 = thread_io(process.pid, "zel-history"), pages_in_use(db), time.monotonic()
        finally:
            process.stdin.write(b"quit\n")
            process.stdin.close()
            process.wait(timeout=30)
    minutes = (t1 - t0) / 60
    return {"units": units, "minutes_measured": minutes,
            "write_calls_per_minute": (io1["syscw"] - io0["syscw"]) / minutes,
            "bytes_written_per_minute": (io1["wchar"] - io0["wchar"]) / minutes,
            "syncs_per_minute": syncs, "commits_per_minute": 60 / args.commit,
            "bytes_per_unit_per_day": (size1 - size0) / units / (t1 - t0) * 86400}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--short", type=int, default=200)
    parser.add_argument("--long", type=int, default=1200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--size-seconds", type=float, default=180)
    parser.add_argument("--commit", type=float, default=10, help="the history's commit interval in the writes run")
    parser.add_argument("--writes-only", action="store_true", help="only the run of four units a round a second")
    args = parser.parse_args()
    host = os.path.join(args.build, "tools/zel-host/zel-host")
    sim = os.path.join(args.build, "tools/unit-sim/unit-sim")
    result = {} if args.writes_only else cpu_and_memory(args, host, sim)
    result.update(writes_and_size(args, host))
    json.dump(result, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
