#!/usr/bin/python3
"""Memory over a long run: zel-host with three units on two paced lines (unit-sim --pace,
5 % line faults), /metrics scraped every second and the page's live updates
(/api/events) read all along. Every minute the runner's resident size (VmRSS, with its
anonymous and file parts) and the rounds so far; at the end both at the start, after the
warm-up and at the end, and their growth after the warm-up per hour and per thousand
rounds.

    bench/soak.py [--build build/dev] [--minutes 20] [--warmup 3] [--interval 0.001] [--wrap 'heaptrack -o FILE']
                  [--baud 19200] [--timeout-ms 200] [--scrape-every 1]

A faster line, a shorter timeout and more scrapes a second put hours of the load into a
shorter run (the rounds, scrapes and live updates it counts say how many hours' worth).
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def runner_pid(pid):
    """The runner: the process itself, or behind a --wrap command the youngest process below it."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            below = children.read().split()
        if below:
            return runner_pid(int(below[-1]))
    except OSError:
        pass
    return pid


def memory_kb(pid):
    """VmRSS, RssAnon (the heap, stacks, arenas) and RssFile (code and data of the program
    and its libraries, paged in as their paths are first taken) of the runner."""
    pid = runner_pid(pid)
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key = line.split(":")[0]
            if key in ("VmRSS", "RssAnon", "RssFile"):
                figures[key] = int(line.split()[1])
    return figures["VmRSS"], figures["RssAnon"], figures["RssFile"]


def start_sim(unit_sim, slaves, seed, baud):
    # 5 % of the answers faulty: silent, bad CRC, cut short.
    argv = [unit_sim, "--baud", str(baud), "--pace", "--no-stdin", "--seed", str(seed),
            "--fault", "none=0.02", "--fault", "crc=0.02", "--fault", "truncated=0.01"]
    for slave in slaves:
        argv += ["--slave", str(slave)]
    sim = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = sim.stderr.readline()
    match = re.search(r"on (/dev/pts/\d+)", line)
    if not match:
        raise RuntimeError("unit-sim named no port: " + line)
    threading.Thread(target=lambda: [None for _ in sim.stderr], daemon=True).start()
    return sim, match.group(1)


def rounds(metrics):
    return sum(float(v) for v in re.findall(r"^zel_rounds_(?:completed|abandoned)_total\{[^}]*\} (\S+)$", metrics, re.M))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=3, help="minutes before the warm-up figure")
    parser.add_argument("--wrap", default="", help="a command in front of zel-host, e.g. 'heaptrack -o FILE'")
    parser.add_argument("--interval", type=float, default=0.001, help="seconds; 0.001: rounds back to back")
    parser.add_argument("--baud", type=int, default=19200)
    parser.add_argument("--timeout-ms", type=int, default=200)
    parser.add_argument("--scrape-every", type=float, default=1.0, help="seconds between two scrapes of /metrics")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sims = [start_sim(build + "/tools/unit-sim/unit-sim", [1, 2], 3, args.baud),
            start_sim(build + "/tools/unit-sim/unit-sim", [3], 4, args.baud)]
    work = tempfile.mkdtemp(prefix="zel-soak-")
    # The example map file configures every alarm and analog signal, as ./dev demo does.
    os.mkdir(work + "/ini")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "zel.yaml")) as src, \
            open(work + "/ini/zel.yaml", "w") as dst:
        dst.write(src.read())
    config = {"interval": args.interval, "plugin": build + "/zel.so", "lines": [
        {"serial": {"port": sims[0][1], "baud": args.baud}, "modbus": {"timeoutMs": args.timeout_ms},
         "units": [{"dataId": 101, "slave": 1}, {"dataId": 102, "slave": 2}]},
        {"serial": {"port": sims[1][1], "baud": args.baud}, "modbus": {"timeoutMs": args.timeout_ms},
         "units": [{"dataId": 103, "slave": 3}]}]}
    with open(work + "/host.json", "w") as f:
        json.dump(config, f)
    host = subprocess.Popen(args.wrap.split() + [build + "/tools/zel-host/zel-host", "--config", work + "/host.json", "--quiet",
                             "--http", "127.0.0.1:0", "--workdir", work],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    url = None
    while url is None:
        line = host.stderr.readline()
        if not line:
            raise RuntimeError("zel-host ended before it named its page")
        match = re.search(r"page at (http://\S+/)", line)
        if match:
            url = match.group(1)
    failed_lines = [0]

    def drain():
        for line in host.stderr:
            if "failed" in line:
                failed_lines[0] += 1
    threading.Thread(target=drain, daemon=True).start()
    events = [0]

    def live_updates():
        with urllib.request.urlopen(url + "api/events") as stream:
            for line in stream:
                if line.startswith(b"data:"):
                    events[0] += 1
    threading.Thread(target=live_updates, daemon=True).start()

    samples = []  # (minutes, (rss, anon, file) kB, rounds, scrapes, events)
    start = time.monotonic()
    scrapes = 0
    next_sample = start
    try:
        while True:
            now = time.monotonic()
            with urllib.request.urlopen(url + "metrics") as answer:
                metrics = answer.read().decode()
            scrapes += 1
            if now >= next_sample:
                samples.append(((now - start) / 60, memory_kb(host.pid), rounds(metrics), scrapes, events[0]))
                m, memory, r, sc, ev = samples[-1]
                print("%6.1f min  RSS %6d kB (anon %5d, file %5d)  rounds %7d  scrapes %5d  live updates %6d" %
                      ((m,) + memory + (r, sc, ev)), file=sys.stderr)
                next_sample += 60
            if now - start >= args.minutes * 60:
                samples.append(((now - start) / 60, memory_kb(host.pid), rounds(metrics), scrapes, events[0]))
                break
            time.sleep(args.scrape_every)
    finally:
        # The runner itself is ended, not only a wrapper in front of it, which may not pass the
        # signal on: a runner left behind would open its lost ports' names again, and a
        # pseudo-terminal's name is soon another program's.
        runner = runner_pid(host.pid)
        host.stdin.close()
        if runner != host.pid:
            os.kill(runner, signal.SIGTERM)
        host.terminate()
        host.wait(10)
        for sim, _ in sims:
            sim.terminate()
            sim.wait(10)
    first = samples[0]
    warm = next(s for s in samples if s[0] >= args.warmup - 1e-9) if samples[-1][0] >= args.warmup else samples[-1]
    last = samples[-1]
    hours = (last[0] - warm[0]) / 60
    kilo_rounds = (last[2] - warm[2]) / 1000
    print("soak: %.1f min, 3 units on 2 paced lines at %d baud (timeout %d ms), 5 %% line faults, interval %.3f s, "
          "a scrape every %.2f s" % (last[0], args.baud, args.timeout_ms, args.interval, args.scrape_every))
    for index, name in ((0, "RSS"), (1, "anonymous")):
        print("soak: %s %d kB at the start, %d kB after %.0f min (warm-up), %d kB at the end" %
              (name, first[1][index], warm[1][index], warm[0], last[1][index]))
    print("soak: %d rounds, %d scrapes, %d live updates, %d failed-round lines" %
          (last[2], last[3], last[4], failed_lines[0]))
    if hours > 0 and kilo_rounds > 0:
        for index, name in ((0, "RSS"), (1, "anonymous")):
            grown = last[1][index] - warm[1][index]
            print("soak: %s after the warm-up %+.0f kB/h, %+.2f kB per 1000 rounds" % (name, grown / hours, grown / kilo_rounds))


if __name__ == "__main__":
    main()
