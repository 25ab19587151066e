#!/usr/bin/python3
"""What a Prometheus scrape of /metrics costs: zel-host --simulate --http with one frozen
unit, then `scrapes` GETs of /metrics, each on a connection of its own (as Prometheus' scrapes
come; a kept-alive connection meets the peer's delayed acknowledgement, 40 ms, and times
that instead), each timed from the connect to the last byte of its body, in turn with as many GETs of /api/units (the
smallest JSON route: the anchor, so that the figure is a ratio on any machine). Prints
the body's size and the medians.

    bench/metrics_scrape.py [--host build/dev/tools/zel-host/zel-host] [--scrapes 400]
"""
import argparse
import http.client
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "http", "browser"))
from page_support import JsonLines  # noqa: E402


def timed_get(address, path):
    began = time.perf_counter()
    connection = http.client.HTTPConnection(*address, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    elapsed = time.perf_counter() - began
    if response.status != 200:
        raise RuntimeError("%s: HTTP %d" % (path, response.status))
    return elapsed, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="build/dev/tools/zel-host/zel-host")
    parser.add_argument("--scrapes", type=int, default=400)
    args = parser.parse_args()
    host = JsonLines([args.host, "--simulate", "--interval", "0.2", "--quiet", "--sim-arg", "--freeze",
                      "--http", "127.0.0.1:0"], unasked="none", stderr=subprocess.PIPE)
    try:
        url = None
        deadline = time.monotonic() + 20
        while url is None:
            line = host.process.stderr.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError("zel-host ended before it named its page")
            match = re.search(r"page at http://([^/:]+):(\d+)/", line)
            if match:
                url = (match.group(1), int(match.group(2)))
        threading.Thread(target=lambda: [None for _ in host.process.stderr], daemon=True).start()
        while host.ask("stats")["units"][0]["counters"]["roundsCompleted"] < 2:
            if time.monotonic() > deadline:
                raise RuntimeError("no round completed")
            time.sleep(0.1)
        times = {"/metrics": [], "/api/units": []}
        size = 0
        for _ in range(args.scrapes):
            for path in times:
                elapsed, body = timed_get(url, path)
                times[path].append(elapsed)
                if path == "/metrics":
                    size = len(body)
        scrape = statistics.median(times["/metrics"]) * 1000
        anchor = statistics.median(times["/api/units"]) * 1000
        print("| /metrics, one unit, %d scrapes | bytes | median | /api/units (anchor) | ratio |" % args.scrapes)
        print("|---|---:|---:|---:|---:|")
        print("| | %d | %.3f ms | %.3f ms | %.2f |" % (size, scrape, anchor, scrape / anchor))
    finally:
        host.end()


if __name__ == "__main__":
    main()
