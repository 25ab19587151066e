#!/usr/bin/python3
"""What the page costs the runner: zel-host --simulate with --http, its CPU time per round
(/proc/PID/stat utime + stime) over the same number of rounds without --http, with the
server but no page, and with the page open in headless Chromium (live updates on), taken
in turn (repeat times each, the median shown), and the page's update latency: from the
end of a round (the runner's clock) to its values in the page's DOM (the browser's clock,
the same machine).

    bench/http_page.py [--host build/release/tools/zel-host/zel-host] [--rounds 600] [--interval 0.05]
                       [--repeat 3]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "http", "browser"))
import cdp  # noqa: E402
from page_support import JsonLines  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def rounds_completed(host):
    return host.ask("stats")["units"][0]["counters"]["roundsCompleted"]


MODES = ("without --http", "server, no page", "page open")


def run(binary, rounds, interval, mode):
    served = mode != MODES[0]
    with_page = mode == MODES[2]
    host = JsonLines([binary, "--simulate", "--interval", str(interval), "--quiet", "--sim-arg", "--freeze"] +
                     (["--http", "127.0.0.1:0"] if served else []), unasked="none", stderr=subprocess.PIPE)
    url = None
    while served and url is None:
        line = host.process.stderr.readline()
        if not line:
            raise RuntimeError("zel-host ended before it named its page")
        match = re.search(r"page at (http://\S+/)", line)
        if match:
            url = match.group(1)
    threading.Thread(target=lambda: [None for _ in host.process.stderr], daemon=True).start()
    browser = page = None
    try:
        if with_page:
            browser = cdp.Browser()
            page = browser.new_page(1280, 900)
            page.navigate(url)
            page.wait_for("document.querySelector('section.panel')?.getAttribute('data-ready') === 'yes'", timeout=20)
        # Past the start: the plug-in loaded, the page built.
        start_round = rounds_completed(host) + 5
        while rounds_completed(host) < start_round:
            time.sleep(interval)
        cpu0, round0 = cpu_seconds(host.process.pid), rounds_completed(host)
        while rounds_completed(host) < round0 + rounds:
            time.sleep(0.2)
        cpu1, round1 = cpu_seconds(host.process.pid), rounds_completed(host)
        latencies = page.evaluate("window.zelPage.latencies") if page else []
        return (cpu1 - cpu0) / (round1 - round0) * 1000.0, round1 - round0, latencies
    finally:
        if browser:
            browser.close()
        host.end()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="build/release/tools/zel-host/zel-host")
    parser.add_argument("--rounds", type=int, default=600)
    parser.add_argument("--interval", type=float, default=0.05)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    cpu = {mode: [] for mode in MODES}
    latencies = []
    # In turn, so that a change of the machine's load meets every mode alike.
    for _ in range(args.repeat):
        for mode in MODES:
            per_round, _, seen = run(args.host, args.rounds, args.interval, mode)
            cpu[mode].append(per_round)
            latencies += seen
    print("| zel-host, one simulated unit, %d rounds every %g s, median of %d | CPU per round |"
          % (args.rounds, args.interval, args.repeat))
    print("|---|---|")
    for mode in MODES:
        print("| %s | %.3f ms (%s) |" % (mode, statistics.median(cpu[mode]),
                                         ", ".join("%.3f" % v for v in cpu[mode])))
    if latencies:
        ordered = sorted(latencies)
        p95 = ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]
        print("\nround end to the page's DOM, %d rounds: median %.0f ms, 95th percentile %.0f ms, max %.0f ms"
              % (len(ordered), statistics.median(ordered), p95, ordered[-1]))


if __name__ == "__main__":
    main()
