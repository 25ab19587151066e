#!/usr/bin/python3
"""zel-host --http against unit-sim on a pseudo-terminal, in headless Chromium: the page
shows the snapshot's values, a register changed in unit-sim shows within two seconds, a
set-point write from the page reaches unit-sim, an out-of-range one shows its reason,
with writes off the page offers none; /metrics against the snapshot through
prometheus_client's parser; bad and oversized requests get 4xx and the runner goes on.
The page's screenshot is kept (its path is printed)."""
import http.client
import json
import os
import queue
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from page_support import (LOCK_DIR, JsonLines, artifacts_dir, cell_text, get_json, panel_rows,  # noqa: E402
                          panel_ready, shown, wait_until)
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
UNIT_SIM = os.environ.get("ZEL_UNIT_SIM", "build/dev/tools/unit-sim/unit-sim")
PANEL_READY = panel_ready(1)
# One browser for the module: each test class opens pages of its own in it.
BROWSER = None


def setUpModule():
    global BROWSER
    BROWSER = cdp.Browser()
    unittest.addModuleCleanup(BROWSER.close)


class Runner:
    """zel-host as the tests start it: answers on standard output, notes on standard error."""

    def __init__(self, *options):
        self.host = None
        self.sim = JsonLines([UNIT_SIM, "--baud", "115200", "--freeze", "--seed", "3"], unasked="none")
        try:
            self.pty = self.sim.next_answer()["pty"]
            self.host = JsonLines([HOST, *LOCK_DIR, "--port", self.pty, "--baud", "115200", "--timeout-ms", "200",
                                   "--interval", "0.2", "--quiet", "--http", "127.0.0.1:0", *options],
                                  unasked="none", stderr=subprocess.PIPE)
        except BaseException:
            self.end()  # whatever started is ended: no caller has it yet
            raise
        self.notes = queue.Queue()
        self.stderr_text = []
        threading.Thread(target=self._notes, daemon=True).start()
        self.url = None
        deadline = time.monotonic() + 20
        while self.url is None and time.monotonic() < deadline:
            try:
                match = re.search(r"page at (http://\S+/)", self.notes.get(timeout=1))
            except queue.Empty:
                continue
            if match:
                self.url = match.group(1)
        if self.url is None:
            self.end()
            raise RuntimeError("zel-host named no page address:\n" + "".join(self.stderr_text))

    def _notes(self):
        for line in self.host.process.stderr:
            self.stderr_text.append(line)
            self.notes.put(line)

    def snapshot(self):
        """The snapshot as the runner's own snapshot command answers it."""
        return self.host.ask("snapshot")["snapshot"]

    def end(self):
        if self.host is not None:
            self.host.end()
            if self.host.process.stderr:
                self.host.process.stderr.close()
        self.sim.end()


def post(url, body, content_type="application/json", headers=None):
    request = urllib.request.Request(url + "api/control", data=body if isinstance(body, bytes) else body.encode(),
                                     headers={"Content-Type": content_type, **(headers or {})}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def write_setpoint(page, signal_id, text):
    box = ("document.querySelector('section.panel[data-unit=\"1\"] input[data-setpoint=\"%s\"]').closest('.write')"
           % signal_id)
    page.evaluate("(() => { const i = %s.querySelector('input'); i.focus(); i.value = ''; })()" % box)
    page.send("Input.insertText", {"text": text})
    page.evaluate("%s.querySelector('button').click()" % box)
    return page.wait_for("(() => { const o = %s.querySelector('.outcome'); "
                         "return o.classList.contains('pending') ? '' : o.textContent; })()" % box, timeout=20)


class RunnerWithWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Ended by class clean-ups registered as each one runs: those run even when the
        # set-up fails part-way, which tearDownClass would not.
        cls.runner = Runner("--http-writes")
        cls.addClassCleanup(cls.runner.end)
        cls.url = cls.runner.url
        cls.layout = get_json(cls.url + "api/layout")
        cls.page = BROWSER.new_page(1280, 900)
        cls.page.navigate(cls.url)
        cls.page.wait_for(PANEL_READY, timeout=20)

    def sim(self, line):
        self.assertEqual(self.runner.sim.ask(line), {"ok": True}, line)

    def test_0_the_page_shows_the_snapshot(self):
        snapshot = self.runner.snapshot()
        decimals = {s["name"]: s.get("decimals") for g in self.layout["groups"] for s in g["signals"]}
        units = {s["name"]: s.get("unit") for g in self.layout["groups"] for s in g["signals"]}
        codes = {row["signal"]: row["codes"] for row in self.layout["setpoints"] if "codes" in row}
        # The unit is frozen: the page's next round has the same values.
        self.page.wait_for("%s !== '—'" % cell_text(1, "室外温度"))
        rows = panel_rows(self.page, 1)
        self.assertEqual(set(rows), set(decimals))
        for name, row in rows.items():
            with self.subTest(signal=name):
                self.assertEqual(json.loads(row["value"]), snapshot[name])
                self.assertEqual(row["text"], shown(snapshot[name], decimals[name], units[name], codes.get(name)))
        updated = self.page.evaluate("document.querySelector('section.panel[data-unit=\"1\"] .updated').textContent")
        # The page may already show a later round than the snapshot asked for before it.
        shown_at = re.search(r"更新时间 (\S+ \S+)", updated)
        self.assertIsNotNone(shown_at, updated)
        asked, seen = (time.mktime(time.strptime(t, "%Y-%m-%d %H:%M:%S")) for t in (snapshot["更新时间"], shown_at.group(1)))
        self.assertTrue(0 <= seen - asked <= 5, updated + " / " + snapshot["更新时间"])
        # The frames come once their view is open, and stop coming when it is closed.
        frames_view = "document.querySelector('section.panel[data-unit=\"1\"] details[data-group=\"frames\"]')"
        frames_text = "document.querySelector('section.panel[data-unit=\"1\"] pre.frames').textContent"
        self.assertEqual(self.page.evaluate(frames_text), "")
        self.page.evaluate(frames_view + ".open = true")
        self.page.wait_for("/tx 01 0[1-4] /.test(%s)" % frames_text, timeout=5)
        self.page.evaluate(frames_view + ".open = false")
        self.page.wait_for("%s === ''" % frames_text, timeout=5)
        self.assertEqual(self.page.console_errors(), [])

    def test_1_a_register_changed_in_the_unit_shows_within_two_seconds(self):
        start = time.monotonic()
        self.sim("set 1 input 3 417")  # 30004 模块X-排气1温度, /10
        self.page.wait_for("%s === '41.7 °C'" % cell_text(1, "模块X-排气1温度"), timeout=2.0)
        print("register to page: %.0f ms (rounds every 200 ms)" % ((time.monotonic() - start) * 1000))
        latencies = self.page.evaluate("window.zelPage.latencies")
        self.assertTrue(latencies)
        print("round end to page, last %d rounds: median %.0f ms, max %.0f ms" % (
            len(latencies), statistics.median(latencies), max(latencies)))

    def test_2_a_setpoint_write_from_the_page_reaches_the_unit(self):
        text = write_setpoint(self.page, "ZEL_AO_40007", "25.5")
        self.assertIn("已确认", text)
        self.assertEqual(self.runner.sim.ask("dump")["1"]["holding"]["6"], 255)
        self.page.wait_for("%s === '25.5 °C'" % cell_text(1, "制冷出液温度设定值"), timeout=2.0)

    def test_3_an_out_of_range_write_shows_its_reason(self):
        before = self.runner.sim.ask("dump")["1"]["holding"]["7"]
        text = write_setpoint(self.page, "ZEL_AO_40008", "11")  # dead band: 0..10
        # The reason the runner gives standard input's same command, word for word.
        same = self.runner.host.ask('control 310 text {"SetValue":"11","signal_id":"ZEL_AO_40008"}')
        self.assertFalse(same["ok"])
        self.assertIn("0..10", same["error"])
        self.assertEqual(text, "拒绝 refused: " + same["error"])
        self.assertEqual(self.runner.sim.ask("dump")["1"]["holding"]["7"], before)

    def test_4_metrics_are_the_snapshots(self):
        snapshot = self.runner.snapshot()
        stats = self.runner.host.ask("stats")["units"][0]
        with urllib.request.urlopen(self.url + "metrics", timeout=10) as response:
            text = response.read().decode("utf-8")
        families = {f.name: f for f in text_string_to_metric_families(text)}
        # Each number in the family of its quantity, in the family's base unit.
        to_base = {"_pascals": 1e5, "_watts": 1e3, "_joules": 3.6e6}
        values = {}
        for family in families.values():
            factor = next((f for suffix, f in to_base.items() if family.name.endswith(suffix)), 1)
            for sample in family.samples:
                if "signal" in sample.labels and family.name not in ("zel_state", "zel_coil_on", "zel_alarm_active",
                                                                     "zel_last_good_round_alarm_active",
                                                                     "zel_limit_flag_active"):
                    values[sample.labels["signal"]] = sample.value / factor
        numeric = {k: v for k, v in snapshot.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
        self.assertEqual(set(values), set(numeric))
        for name, value in numeric.items():
            self.assertAlmostEqual(values[name], value, delta=1e-6 * abs(value) + 1e-9, msg=name)
        alarms = {s.labels["signal"]: s.value for s in families["zel_alarm_active"].samples}
        self.assertEqual(alarms, {k: 1.0 if v else 0.0 for k, v in snapshot["AlertArray"].items()})
        # Current data: the last good round's points are these.
        self.assertEqual({s.labels["signal"]: s.value for s in families["zel_last_good_round_alarm_active"].samples},
                         alarms)
        requests = families["zel_modbus_requests"]
        self.assertEqual(requests.type, "counter")
        # Rounds go on between the two reads: the counter only grows.
        self.assertGreaterEqual(requests.samples[0].value, stats["counters"]["requests"])
        self.assertEqual(families["zel_line_up"].samples[0].value, 1.0)
        for sample in (s for f in families.values()
                       if f.name not in ("zel_build_info", "zel_http_connections_closed") for s in f.samples):
            self.assertEqual(sample.labels.get("data_id"), "1", sample)

    def test_5_bad_and_oversized_requests_get_4xx_and_the_runner_goes_on(self):
        rows = [
            ("not JSON", b"{", "application/json", 400),
            ("no object", b"[]", "application/json", 400),
            ("unknown unit", b'{"unit":2,"relay":"ZEL_DO_00003_1"}', "application/json", 400),
            ("a line end in the id", b'{"unit":1,"relay":"ZEL_DO_00003_1\\nquit"}', "application/json", 400),
            ("plain text", b'{"unit":1,"relay":"ZEL_DO_00003_1"}', "text/plain", 415),
            ("oversized", b'{"unit":1,"pad":"' + b" " * 100000 + b'"}', "application/json", 413),
        ]
        for name, body, content_type, status in rows:
            with self.subTest(name):
                self.assertEqual(post(self.url, body, content_type)[0], status)
        for path, status in (("/nothing", 404), ("/api/units/2", 404), ("/api/units/1/../../etc/passwd", 404)):
            with self.subTest(path):
                connection = http.client.HTTPConnection(self.url[7:-1], timeout=10)
                connection.request("GET", path)
                self.assertEqual(connection.getresponse().status, status)
                connection.close()
        # A request line longer than the server takes, and a client that sends half a
        # request and goes: neither holds the server.
        with socket.create_connection(tuple(self.url[7:-1].rsplit(":", 1)), timeout=10) as raw:
            raw.sendall(b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertRegex(raw.recv(100).decode("latin-1"), r"^HTTP/1\.1 4\d\d")
        with socket.create_connection(tuple(self.url[7:-1].rsplit(":", 1)), timeout=10) as raw:
            raw.sendall(b"POST /api/control HTTP/1.1\r\nContent-Length: 100\r\n")
        self.assertTrue(self.runner.host.ask("stats")["ok"])
        self.assertEqual(get_json(self.url + "api/units/1/snapshot")["ready"], True)
        self.assertIsNone(self.runner.host.process.poll())

    def test_6_screenshot(self):
        # With the unit's alarms raised: they head the panel.
        self.sim("alarms on")
        # A round that began before the switch may show part of them: wait for one that has them all.
        self.page.wait_for("document.querySelectorAll('section.panel[data-unit=\"1\"] tr.active').length >= 5", timeout=5)
        self.page.send("Emulation.setDeviceMetricsOverride", {"width": 1280, "height": 1500, "deviceScaleFactor": 1,
                                                               "mobile": False})
        path = self.page.screenshot(os.path.join(artifacts_dir(), "zel-host-page.png"), full_page=False)
        print("screenshot: " + path)
        # The picture is of the size set (a PNG's header: width and height, big-endian) ...
        with open(path, "rb") as picture:
            header = picture.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")), (1280, 1500))
        # ... and the banner in it names every alarm the runner's snapshot has raised.
        banner = "document.querySelector('section.panel[data-unit=\"1\"] .banner')"
        top, bottom = self.page.evaluate("(() => { const r = %s.getBoundingClientRect(); return [r.top, r.bottom]; })()"
                                         % banner)
        self.assertTrue(0 <= top < bottom <= 1500, (top, bottom))
        raised = [name for name, on in self.runner.snapshot()["AlertArray"].items() if on]
        self.assertGreaterEqual(len(raised), 5)
        text = self.page.evaluate("%s.textContent" % banner)
        for name in raised:
            self.assertIn(name, text)

    def test_7_an_outage_ages_the_data_until_it_is_stale_and_an_answer_makes_it_current(self):
        """The age of the last good round, as the API and /metrics give it, is bounded from
        both sides by the test's own clock: at least the time since the first exchange that
        went unanswered, at most the time since a reading taken before the unit fell silent
        plus that reading. Failed rounds do not reset it; the page and /metrics turn stale
        together, and an answered round makes both current again."""
        self.addCleanup(self.runner.sim.ask, "fault none 0")
        panel = "document.querySelector('section.panel[data-unit=\"1\"]')"

        def stats():
            return get_json(self.url + "api/units/1")["stats"]

        def metrics():
            with urllib.request.urlopen(self.url + "metrics", timeout=10) as response:
                text = response.read().decode("utf-8")
            return {f.name: f.samples[0].value for f in text_string_to_metric_families(text)
                    if f.name in ("zel_last_good_round_age_seconds", "zel_data_stale", "zel_data_stale_after_seconds")}

        self.page.wait_for("%s.getAttribute('data-stale') === 'no'" % panel, timeout=20)
        asked = time.monotonic()
        before = stats()
        timeouts = before["counters"]["timeouts"]
        # The last good round ended no earlier than this reading says.
        last_good_earliest = asked - before["lastGoodRoundAgeMs"] / 1000
        self.sim("fault none 1")
        self.assertTrue(wait_until(lambda: stats()["counters"]["timeouts"] > timeouts, timeout=20))
        # ... and no later than an exchange that went unanswered after it.
        last_good_latest = time.monotonic()
        # The page turns stale after the stale age (2 s at this interval), with /metrics.
        self.page.wait_for("%s.getAttribute('data-stale') === 'yes'" % panel, timeout=20)
        for source in ("api", "metrics"):
            with self.subTest(source=source):
                start = time.monotonic()
                if source == "api":
                    age = stats()["lastGoodRoundAgeMs"] / 1000
                else:
                    figures = metrics()
                    age = figures["zel_last_good_round_age_seconds"]
                    self.assertEqual(figures["zel_data_stale"], 1.0)
                    self.assertGreater(age, figures["zel_data_stale_after_seconds"])
                end = time.monotonic()
                # Milliseconds cut off: a thousandth's leeway each way.
                self.assertGreaterEqual(age, start - last_good_latest - 0.001)
                self.assertLessEqual(age, end - last_good_earliest + 0.001)
        card = "document.querySelector('article.card[data-unit=\"1\"]').textContent"
        self.assertIn("陈旧 stale", self.page.evaluate(card))

        outage_age = stats()["lastGoodRoundAgeMs"]
        self.sim("fault none 0")
        self.page.wait_for("%s.getAttribute('data-stale') === 'no'" % panel, timeout=20)
        self.assertTrue(wait_until(lambda: metrics()["zel_data_stale"] == 0.0, timeout=20))
        self.assertLess(stats()["lastGoodRoundAgeMs"], outage_age)
        self.assertIn("正常 current", self.page.evaluate(card))

    def test_8_the_card_banner_and_values_follow_the_unit_going_quiet_and_answering_again(self):
        """Quiet: within a poll cycle the card says since when the unit does not answer;
        within the stale age and a cycle more the banner and the values say they are the last
        good round's, and the received time stays that round's. Answering: current again."""
        self.addCleanup(self.runner.sim.ask, "fault none 0")
        card = "document.querySelector('article.card[data-unit=\"1\"]')"
        panel = "document.querySelector('section.panel[data-unit=\"1\"]')"
        look = """(() => {
          const panel = %s, card = %s, banner = panel.querySelector('.banner'), note = panel.querySelector('.stale-note');
          return {state: card.getAttribute('data-state'), stateText: card.querySelector('dd:nth-of-type(2)').textContent,
                  stale: panel.getAttribute('data-stale'), banner: banner.textContent,
                  bannerStale: banner.classList.contains('stale'), note: note.hidden ? null : note.textContent,
                  valueStyle: getComputedStyle(panel.querySelector('td.value')).fontStyle,
                  received: (panel.querySelector('.updated').textContent.match(/收到 received (\\S+)/) || [])[1]};
        })()""" % (panel, card)

        def clock(ms):
            return time.strftime("%H:%M:%S", time.localtime(ms / 1000))

        def stats():
            return get_json(self.url + "api/units/1")["stats"]

        self.page.wait_for("%s.state === 'answering' && %s.stale === 'no'" % (look, look), timeout=20)
        now = self.page.evaluate(look)
        self.assertIn("应答 answering", now["stateText"])
        self.assertIsNone(now["note"])
        self.assertFalse(now["bannerStale"])
        self.assertEqual(now["valueStyle"], "normal")
        # A cycle of the line while the unit is quiet: the interval, then a round of one request
        # timing out twice (200 ms, one retry); half a second more for the page to be told.
        cycle, slack = 0.2 + 2 * 0.2, 0.5
        stale_after = stats()["staleAfterMs"] / 1000

        self.sim("fault none 1")
        quiet = time.monotonic()
        self.page.wait_for("%s.state === 'notAnswering'" % look, timeout=20)
        self.assertLessEqual(time.monotonic() - quiet, cycle + slack)
        self.page.wait_for("%s.stale === 'yes' && %s.bannerStale" % (look, look), timeout=20)
        self.assertLessEqual(time.monotonic() - quiet, stale_after + cycle + slack)
        seen, figures = self.page.evaluate(look), stats()
        last_good = clock(figures["lastGoodRoundAtMs"])
        self.assertIn("无应答 not answering since " + clock(figures["notAnsweringSinceMs"]), seen["stateText"])
        as_of = "截至上次成功轮询 as of the last good round at "
        self.assertTrue(seen["banner"].startswith(as_of), seen["banner"])
        self.assertIn("告警", seen["banner"])  # the last good round's alarms, marked as such
        self.assertIn(as_of, seen["note"])
        self.assertEqual(seen["valueStyle"], "italic")
        # The values are of the last good round, and so is the time they were received; a
        # second apart (the server's milliseconds rounded), and it does not move on.
        shown_at = [seen["banner"][len(as_of):len(as_of) + 8], seen["received"]]
        for text in shown_at:
            self.assertLessEqual(abs(time.mktime(time.strptime(text, "%H:%M:%S")) -
                                     time.mktime(time.strptime(last_good, "%H:%M:%S"))), 1, (text, last_good))
        failed = figures["failedRoundsInARow"]
        self.assertTrue(wait_until(lambda: stats()["failedRoundsInARow"] >= failed + 2, timeout=20))
        self.assertEqual(self.page.evaluate(look)["received"], seen["received"])

        self.sim("fault none 0")
        self.page.wait_for("%s.state === 'answering' && %s.stale === 'no' && !%s.bannerStale" % (look, look, look),
                           timeout=20)
        back = self.page.evaluate(look)
        self.assertIsNone(back["note"])
        self.assertEqual(back["valueStyle"], "normal")
        self.assertFalse(back["banner"].startswith(as_of))
        self.assertNotEqual(back["received"], seen["received"])
        self.assertEqual(self.page.console_errors(), [])


class RunnerWithoutWrites(unittest.TestCase):
    def test_the_page_offers_no_writes_and_the_server_takes_none(self):
        runner = Runner()
        try:
            page = BROWSER.new_page()
            page.navigate(runner.url)
            page.wait_for(PANEL_READY, timeout=20)
            self.assertEqual(page.evaluate("document.querySelectorAll('main input, main button, .write').length"), 0)
            before = runner.sim.ask("dump")["1"]["holding"]["6"]
            status, answer = post(runner.url, '{"unit":1,"setpoint":"ZEL_AO_40007","value":20}')
            self.assertEqual(status, 403)
            self.assertFalse(answer["ok"])
            self.assertEqual(runner.sim.ask("dump")["1"]["holding"]["6"], before)
        finally:
            runner.end()


if __name__ == "__main__":
    unittest.main(verbosity=2)
