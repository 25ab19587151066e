#!/usr/bin/python3
"""What crowds and hostile clients cost zel-host's page: zel-host --simulate --http (rounds
every --interval s, under a 3 GiB address space), the page open in headless Chromium
throughout, and in turn: nothing, each crowd of tests/zel-host/http/crowd.py, nothing again. For
each window: GET /metrics latency (median, max; a probe from 127.0.0.1 every 0.1 s on a
connection of its own), rounds per second, the runner's CPU per round (utime + stime of
zel-host alone) and its largest resident memory. Then the bytes per round one open page
is sent by the live updates: a whole view each round (what the server sent before the
deltas) beside the deltas it sends now, and the compressed size of one view.

    bench/http_crowd.py [--host build/release/tools/zel-host/zel-host] [--window 5] [--interval 0.1]
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "zel-host", "http"))
sys.path.insert(0, os.path.join(here, "..", "tests", "zel-host", "http", "browser"))
import cdp  # noqa: E402
import crowd  # noqa: E402

CROWDS = [
    ("without a crowd", None, 0),
    ("64 idle connections", crowd.idle, 64),
    ("30 live-update streams", crowd.events, 30),
    ("14 slowloris connections", crowd.slowloris, 14),
    ("8 clients scraping /metrics", crowd.scraper, 8),
    ("14 hostile clients (headers, chunked, ranges)", crowd.hostile, 14),
    ("without a crowd, again", None, 0),
]


class EventCounter:
    """One live-update stream read whole, as a page reads it: bytes by event name."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        # HTTP/1.0: the stream's bytes without the chunks' framing of HTTP/1.1.
        self.sock.sendall(b"GET /api/events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        self.lock = threading.Lock()
        self.bytes = {"unit": 0, "delta": 0, "other": 0}
        self.counts = {"unit": 0, "delta": 0}
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buffer = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return
                buffer += data
                while b"\n\n" in buffer:
                    event, buffer = buffer.split(b"\n\n", 1)
                    kind = ("delta" if event.startswith(b"event: delta") else
                            "unit" if event.startswith(b"event: unit") else "other")
                    with self.lock:
                        self.bytes[kind] += len(event) + 2
                        if kind in self.counts:
                            self.counts[kind] += 1
        except OSError:
            return

    def snapshot(self):
        with self.lock:
            return dict(self.bytes), dict(self.counts)

    def close(self):
        self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="build/release/tools/zel-host/zel-host")
    parser.add_argument("--window", type=float, default=5.0)
    parser.add_argument("--interval", type=float, default=0.1)
    args = parser.parse_args()
    runner = crowd.Runner(args.host, interval=args.interval, address_space=crowd.ADDRESS_SPACE)
    url = "http://127.0.0.1:%d/" % runner.port
    browser = cdp.Browser()
    rows = []
    try:
        page = browser.new_page(1280, 900)
        page.navigate(url)
        page.wait_for("document.querySelector('section.panel')?.getAttribute('data-ready') === 'yes'", timeout=20)
        counter = EventCounter(runner.port)
        for name, client, count in CROWDS:
            group = crowd.Crowd(name, count, client, runner.port, len(rows) + 1).start() if client else None
            results = []
            try:
                before = counter.snapshot()
                window = crowd.measure(runner, args.window)
                after = counter.snapshot()
            finally:
                if group:
                    results = group.stop()
            # What the crowd itself got done in the window (and the little time to stop it).
            done = sum(r[1] for r in results if r[0] == "scrapes") + \
                sum(len(r[1]) for r in results if r[0] == "hostile")
            if done:
                name += " (%d requests)" % done
            metrics = [t for t in window["latencies"]["/metrics"] if t is not None]
            failed = len(window["latencies"]["/metrics"]) - len(metrics)
            deltas = after[1]["delta"] - before[1]["delta"]
            delta_bytes = after[0]["delta"] - before[0]["delta"]
            rows.append((name, window, metrics, failed, deltas, delta_bytes, runner.alive()))
            print("bench: %s: %.2f rounds/s" % (name, window["rate"]), file=sys.stderr)
        # Whole views as the page would have been sent each round before: the view's JSON
        # as an event, the mean of a few.
        views = []
        for _ in range(10):
            with urllib.request.urlopen(url + "api/units/1", timeout=5) as response:
                views.append(len(b"event: unit\ndata: ") + len(response.read()) + 2)
            time.sleep(args.interval)
        request = urllib.request.Request(url + "api/units/1", headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(request, timeout=5) as response:
            compressed = len(response.read())
        counter.close()
    finally:
        browser.close()
        runner.end()

    print("| page open, and beside it | GET /metrics median, max | rounds/s | runner CPU per round | resident |")
    print("|---|---:|---:|---:|---:|")
    for name, window, metrics, failed, _, _, alive in rows:
        latency = ("%.1f ms, %.1f ms" % (statistics.median(metrics) * 1000, max(metrics) * 1000)) if metrics else "none"
        if failed:
            latency += " (%d failed)" % failed
        print("| %s%s | %s | %.2f | %.3f ms | %.1f MiB |" % (name, "" if alive else " (zel-host ENDED)", latency,
                                                             window["rate"], window["cpu_ms_per_round"],
                                                             window["rss_kib"] / 1024))
    deltas = sum(row[4] for row in rows)
    delta_bytes = sum(row[5] for row in rows)
    print()
    print("live updates to one open page, one unit: a whole view each round %.0f bytes (before); "
          "a delta each round %.0f bytes on average over %d rounds (now); one view gzip-compressed %d bytes"
          % (statistics.mean(views), delta_bytes / max(deltas, 1), deltas, compressed))


if __name__ == "__main__":
    main()
