#!/usr/bin/python3
"""The history's plots on the page, in headless Chromium, against zel-host --history and
unit-sim: each plot draws the store's values (the same request asked of /api/history), a
zoomed span is asked for again, the outage is a gap, the alarms are marked on the time
axis and listed, and the plotting library comes from zel-host itself. The page's
screenshot is kept (its path is printed)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from page_support import LOCK_DIR, JsonLines, artifacts_dir, get_json, wait_for  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
UNIT_SIM = os.environ.get("ZEL_UNIT_SIM", "build/dev/tools/unit-sim/unit-sim")
VIEW = "zelHistory.units.get(1)"


class HistoryPlots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zel-history-page-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.sim = JsonLines([UNIT_SIM, "--baud", "115200", "--freeze"], unasked="none")
        cls.addClassCleanup(cls.sim.end)
        pty = cls.sim.next_answer()["pty"]
        assert cls.sim.ask("set 1 input 2 253") == {"ok": True}  # 室外温度 25.3 °C
        cls.host = subprocess.Popen([HOST, *LOCK_DIR, "--port", pty, "--baud", "115200", "--timeout-ms", "100", "--retries", "0",
                                     "--interval", "0.1", "--quiet", "--history", cls.folder, "--history-commit", "0.2",
                                     "--http", "127.0.0.1:0"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True, encoding="utf-8")
        cls.addClassCleanup(cls.end_host)
        cls.url = None
        while cls.url is None:
            line = cls.host.stderr.readline()
            if not line:
                raise RuntimeError("zel-host ended before naming its page")
            match = re.search(r"page at (http://\S+/)", line)
            cls.url = match.group(1) if match else None
        threading.Thread(target=lambda: [None for _ in cls.host.stderr], daemon=True).start()
        # Rounds, an outage longer than the stale age, rounds again, the alarms raised.
        points = lambda: get_json(cls.url + "api/history?unit=1&signal=%E5%AE%A4%E5%A4%96%E6%B8%A9%E5%BA%A6")["series"][0]["points"]
        wait_for(lambda: len(points()) >= 10, 10, "rounds kept")
        assert cls.sim.ask("fault none 1") == {"ok": True}
        stats = lambda: get_json(cls.url + "api/stats")["units"][0]
        wait_for(lambda: stats().get("lastGoodRoundAgeMs", 0) > stats()["staleAfterMs"], 10, "the data stale")
        assert cls.sim.ask("fault none 0") == {"ok": True}
        assert cls.sim.ask("alarms on") == {"ok": True}
        wait_for(lambda: any(p[1] is None for p in points()) and len(points()) > 25, 10, "rounds after the gap")
        wait_for(lambda: any(e["kind"] == "alarm-raised" for e in get_json(cls.url + "api/events?from=0")["events"]), 10,
                 "alarms raised")
        cls.browser = cdp.Browser()
        cls.addClassCleanup(cls.browser.close)
        cls.page = cls.browser.new_page(1280, 900)
        cls.page.navigate(cls.url)
        cls.page.wait_for("document.querySelector('section.history[data-unit=\"1\"]')?.hasAttribute('data-loaded')",
                          timeout=20)

    @classmethod
    def end_host(cls):
        cls.host.stdin.close()
        cls.host.terminate()
        try:
            cls.host.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.host.kill()  # not left running for the next test
            cls.host.wait()
        cls.host.stderr.close()

    def zoom_to_the_past(self):
        """Zooms every plot into the span from 30 s ago to 1 s ago, all of it written, as a drag
        would; the page asks for it again."""
        before = self.page.evaluate(VIEW + ".asked")
        self.page.evaluate("""(() => {
          const view = %s, plot = view.plots[0], now = Date.now();
          plot.graph.updateOptions({dateWindow: [now - 30000, now - 1000]});
          zelHistory.zoomed(view, plot, now - 30000, now - 1000);
        })()""" % VIEW)
        self.page.wait_for("document.querySelector('section.history[data-unit=\"1\"]').getAttribute('data-loaded')"
                           " === String(%d)" % (before + 1), timeout=10)

    def test_each_plot_draws_the_stores_values(self):
        self.zoom_to_the_past()
        request = self.page.evaluate(VIEW + ".request")
        self.assertAlmostEqual(request["to"] - request["from"], 29, delta=0.1)
        plots = self.page.evaluate("""%s.plots.map(p => ({key: p.key, signals: p.signals,
            labels: p.graph.getLabels(),
            rows: Array.from({length: p.graph.numRows()}, (_, r) =>
              Array.from({length: p.graph.numColumns()}, (_, c) => p.graph.getValue(r, c)))}))""" % VIEW)
        self.assertEqual([p["key"] for p in plots], ["temperatures", "pressures", "speeds", "valves"])
        layout = get_json(self.url + "api/layout")
        self.assertEqual([p["signals"] for p in plots], [p["signals"] for p in layout["plots"]])
        for plot in plots:
            with self.subTest(plot=plot["key"]):
                query = urllib.parse.urlencode([("unit", 1), ("from", "%.3f" % request["from"]),
                                                ("to", "%.3f" % request["to"])] +
                                               [("signal", s) for s in plot["signals"]])
                store = get_json(self.url + "api/history?" + query)["series"]
                self.assertEqual(plot["labels"][1:], [s["signal"] for s in store])
                times = sorted({p[0] for s in store for p in s["points"]})
                self.assertGreater(len(times), 10)  # the rounds since the start, and the gap
                self.assertEqual([round(r[0]) for r in plot["rows"]], [round(t * 1000) for t in times])
                for column, series in enumerate(store, start=1):
                    by_time = {round(t * 1000): v for t, v in series["points"]}
                    self.assertEqual([r[column] for r in plot["rows"]], [by_time.get(round(r[0])) for r in plot["rows"]],
                                     series["signal"])
        outdoor = next(p for p in plots if p["key"] == "temperatures")
        column = outdoor["labels"].index("室外温度")
        values = [r[column] for r in outdoor["rows"]]
        # The value unit-sim holds, as the snapshot gives it, and the outage a gap between.
        self.assertEqual({v for v in values if v is not None}, {25.299999237060547})
        gap = values.index(None)
        self.assertTrue(0 < gap < len(values) - 1, values)

    def test_alarms_are_marked_on_the_time_axis_and_listed(self):
        self.zoom_to_the_past()
        events = self.page.evaluate(VIEW + ".events")
        raised = [e for e in events if e["kind"] == "alarm-raised"]
        self.assertTrue(raised, events)
        rows = self.page.evaluate("[...document.querySelectorAll('section.history[data-unit=\"1\"] .events tr')]"
                                  ".map(tr => [tr.getAttribute('data-kind'), tr.cells[2].textContent])")
        self.assertEqual(len(rows), len(events))
        self.assertIn(["alarm-raised", "模块X-风机1故障 (10002)"], rows)
        # The mark: the plot's background holds the alarm's colour at the event's time.
        colour = self.page.evaluate("""(() => {
          const plot = %s.plots[0], g = plot.graph, area = g.getArea();
          const event = %s.events.find(e => e.kind === 'alarm-raised');
          const x = Math.round(g.toDomXCoord(event.time * 1000)), y = Math.round(area.y + area.h / 2);
          return Array.from(g.hidden_.getContext('2d').getImageData(x, y, 1, 1).data);
        })()""" % (VIEW, VIEW))
        for got, wanted in zip(colour[:3], [0xb3, 0x26, 0x1e]):  # the canvas blends its edges a little
            self.assertLessEqual(abs(got - wanted), 4, colour)

    def test_the_spans_and_the_library_from_zel_host_itself(self):
        self.page.evaluate("document.querySelector('section.history[data-unit=\"1\"] button[data-key=\"week\"]').click()")
        self.page.wait_for("%s.request && %s.request.to - %s.request.from > 6 * 86400" % (VIEW, VIEW, VIEW), timeout=10)
        self.assertEqual(self.page.evaluate("document.querySelector('section.history button.chosen').dataset.key"), "week")
        # Everything the page loaded came from zel-host: it works with no other site.
        origins = self.page.evaluate("[...new Set(performance.getEntriesByType('resource').map(r => new URL(r.name).origin))]")
        self.assertEqual(origins, [self.url.rstrip("/")])
        self.assertEqual(self.page.evaluate("typeof Dygraph"), "function")
        self.page.evaluate("document.querySelector('section.history button[data-key=\"hour\"]').click()")
        self.page.wait_for("%s.request.to - %s.request.from < 3601" % (VIEW, VIEW), timeout=10)
        self.assertEqual(self.page.console_errors(), [])
        self.page.evaluate("document.querySelector('section.history').scrollIntoView()")
        path = self.page.screenshot(os.path.join(artifacts_dir(), "zel-host-history.png"), full_page=False)
        print("screenshot:", path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
