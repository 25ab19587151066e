#!/usr/bin/python3
"""zel-host --http with a simulated unit polling, against crowds and hostile clients: 64 idle
connections, 30 live-update streams (half never read), 14 slowloris connections, 8 clients
scraping /metrics (2,000 scrapes at least), and 14 hostile clients in parallel (64 MiB of
header lines, a 64 MiB chunked write body, a Range of 2,700 parts), the runner under a 3 GiB
address space (32-bit ARM's). During each: GET /metrics and GET / answer within a second,
the rounds go on at the rate they have without the crowd (within 5 %), the runner's
resident memory stays under its bound, and it never ends. Idle and slowloris connections
are cut off by the server's request deadline."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crowd  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
# Under a sanitizer the runner's memory is the sanitizer's (shadow, quarantine): neither
# the address space nor the resident bound says anything of the server there.
SANITIZED = os.environ.get("ZEL_SANITIZED") == "1"
# The bound tools/zel-host/README.md states for the runner with one unit and the page.
RSS_BOUND_KIB = 48 * 1024
RATE_TOLERANCE = 0.05
PROBE_DEADLINE = 1.0
WINDOW = 3.0
# tools/zel-host/http/server_limits.h: a request's head and body within 5 s.
REQUEST_TIME = 5.0


class Crowds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Rounds every 0.1 s: a simulated round takes about 43 ms (unit-sim keeps the line's
        # timing), so a busy machine does not make them overrun.
        cls.runner = crowd.Runner(HOST, interval=0.1, address_space=None if SANITIZED else crowd.ADDRESS_SPACE)
        start = cls.runner.rounds() + 5
        deadline = time.monotonic() + 20
        while cls.runner.rounds() < start and time.monotonic() < deadline:
            time.sleep(0.05)  # past the start: the plug-in loaded, the unit polled
        cls.baseline = crowd.measure(cls.runner, WINDOW)

    @classmethod
    def tearDownClass(cls):
        cls.runner.end()

    def check_window(self, name, window, without=None):
        print("\n  %s: %.2f rounds/s, %.3f ms CPU per round, %d KiB resident, worst GET /metrics %s, GET / %s"
              % (name, window["rate"], window["cpu_ms_per_round"], window["rss_kib"],
                 *("%.0f ms" % (w * 1000) if w is not None else "failed" for w in window["worst"].values())),
              file=sys.stderr)
        self.assertTrue(self.runner.alive(), "%s: zel-host ended" % name)
        for path, worst in window["worst"].items():
            self.assertIsNotNone(worst, "%s: a GET %s did not answer within %.1f s" % (name, path, PROBE_DEADLINE))
        # Relative to the rate without the crowd, measured the same way in the same run: the
        # first window, or where the machine was busier then, one right after the crowd.
        rates = [self.baseline["rate"]] + ([without["rate"]] if without else [])
        self.assertTrue(self.rate_holds(window, without),
                        "%s: %.2f rounds/s, %s without" % (name, window["rate"], rates))
        if not SANITIZED:
            self.assertLess(window["rss_kib"], RSS_BOUND_KIB, name)

    def rate_holds(self, window, without):
        rates = [self.baseline["rate"]] + ([without["rate"]] if without else [])
        return window["rate"] >= min(rates) * (1 - RATE_TOLERANCE)

    def run_crowd(self, name, client, count, network, hold=0.0):
        """The crowd during a window of rounds; then `hold` seconds at most for its clients
        to end by themselves; its clients' results. A crowd whose window is slower than the
        rounds without it is run once more: a machine busy with other work slows the rounds
        now and then, a crowd that slows them does so both times."""
        for attempt in range(2):
            group = crowd.Crowd(name, count, client, self.runner.port, network).start()
            try:
                window = crowd.measure(self.runner, WINDOW)
                deadline = time.monotonic() + hold
                while not group.finished() and time.monotonic() < deadline:
                    time.sleep(0.1)
            finally:
                results = group.stop(timeout=60)
            without = None
            if not self.rate_holds(window, None):
                without = crowd.measure(self.runner, WINDOW)
            if self.rate_holds(window, without):
                break
            print("\n  %s: slower than without it, once more" % name, file=sys.stderr)
        self.check_window(name, window, without)
        self.assertEqual(len(results), count, "%s: a client did not end" % name)
        return results

    def test_baseline_probes_answer(self):
        self.check_window("without a crowd", self.baseline)
        self.assertGreater(self.baseline["rate"], 0)

    def test_idle_connections_are_cut_off(self):
        results = self.run_crowd("64 idle connections", crowd.idle, 64, 1, hold=REQUEST_TIME + 5)
        for kind, seconds in results:
            self.assertEqual(kind, "idle")
            # Closed by the server (the request deadline, or its per-client limit at once).
            self.assertIsNotNone(seconds, "an idle connection was held to the end")
            self.assertLess(seconds, REQUEST_TIME + 3)

    def test_live_update_streams(self):
        results = self.run_crowd("30 live-update streams", crowd.events, 30, 2)
        read = [status for kind, status in results if status != "unread"]
        self.assertEqual(len(read), 15)
        # Up to the stream limit they are served; beyond it refused with 503, never hung.
        self.assertTrue(all(status in ("HTTP/1.1 200 OK", "HTTP/1.1 503 Service Unavailable") for status in read),
                        read)
        self.assertIn("HTTP/1.1 200 OK", read)

    def test_slowloris_connections_are_cut_off(self):
        results = self.run_crowd("14 slowloris connections", crowd.slowloris, 14, 3, hold=REQUEST_TIME + 5)
        for kind, seconds in results:
            self.assertEqual(kind, "slowloris")
            self.assertIsNotNone(seconds, "a slowloris connection was held to the end")
            # Its head never ends: cut off by the request deadline (or its next byte after it).
            self.assertGreaterEqual(seconds, REQUEST_TIME - 0.5)
            self.assertLess(seconds, REQUEST_TIME + 4)

    def test_scrapes_from_eight_clients(self):
        results = self.run_crowd("8 clients scraping /metrics", crowd.scraper, 8, 4)
        scrapes = sum(answered for kind, answered in results)
        self.assertGreaterEqual(scrapes, 2000, results)

    def test_hostile_requests_in_parallel(self):
        results = self.run_crowd("14 hostile clients", crowd.hostile, 14, 5)
        outcomes = [outcome for kind, list_ in results for outcome in list_]
        kinds = {kind for kind, *_ in outcomes}
        self.assertEqual(kinds, {"headers", "chunked", "ranges"})
        for kind, status, taken, size in outcomes:
            if kind == "headers":
                # 431 after the connection's memory, or reset with the rest unread: never all of it taken.
                self.assertIn(status, ("HTTP/1.1 431 Request Header Fields Too Large", ""), outcomes)
            elif kind == "chunked":
                # Writes are off: refused from the head, the body never read.
                self.assertIn(status, ("HTTP/1.1 403 Forbidden", ""), outcomes)
            else:
                # No ranges: the file once, whole ("": closed at once, the client's address
                # at its connection limit while its earlier connections were being closed).
                self.assertIn(status, ("HTTP/1.1 200 OK", ""), outcomes)
                self.assertLess(size, 64 * 1024)
            self.assertLessEqual(taken, 64 * crowd.MiB)
        self.assertIn(("ranges", "HTTP/1.1 200 OK"), {(kind, status) for kind, status, *_ in outcomes})


if __name__ == "__main__":
    unittest.main(verbosity=2)
