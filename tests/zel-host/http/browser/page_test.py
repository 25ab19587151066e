#!/usr/bin/python3
"""The page in headless Chromium over a scripted runner (fake_runner): values as the
snapshot has them, no values before data, live updates, alarms first, writes with their
ranges, the runner's answers and refusals shown, relays only in manual mode, no write
controls when writes are off, the token asked for."""
import contextlib
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from page_support import (JsonLines, artifacts_dir, cell_text, get_json, panel_rows,  # noqa: E402
                          panel_ready, shown, wait_until)

FAKE = os.environ.get("ZEL_FAKE_RUNNER", "build/dev/tests/zel-host/http/http_fake_runner")


def start_fake(*options):
    fake = JsonLines([FAKE, *options])
    try:
        url = fake.next_answer()["url"]
    except BaseException:
        fake.end()
        raise
    return fake, url


# One browser for the module: each test class opens pages of its own in it.
BROWSER = None


def setUpModule():
    global BROWSER
    BROWSER = cdp.Browser()
    unittest.addModuleCleanup(BROWSER.close)


@contextlib.contextmanager
def page_over_fake(*options):
    """A fake runner with unit 7 ready, and a new page on it that shows the unit."""
    fake, url = start_fake(*options)
    try:
        assert fake.ask("ready 7")["ok"]
        page = BROWSER.new_page()
        page.navigate(url)
        page.wait_for(panel_ready(7))
        yield fake, page
    finally:
        fake.end()


def rendered(element):
    """A JavaScript test that the element takes room on the page (not merely unhidden)."""
    return "(%s).getClientRects().length > 0" % element


def select(page, data_id):
    page.evaluate("document.querySelector('article.card[data-unit=\"%d\"]').click()" % data_id)


def setpoint_box(data_id, signal_id):
    return "document.querySelector('section.panel[data-unit=\"%d\"] input[data-setpoint=\"%s\"]').closest('.write')" % (
        data_id, signal_id)


def write_setpoint(page, data_id, signal_id, text):
    box = setpoint_box(data_id, signal_id)
    page.evaluate("(() => { const b = %s; const i = b.querySelector('input'); i.focus(); i.value = ''; })()" % box)
    page.send("Input.insertText", {"text": text})
    page.evaluate("%s.querySelector('button').click()" % box)
    return page.wait_for("(() => { const o = %s.querySelector('.outcome'); "
                         "return o.classList.contains('pending') ? '' : o.textContent; })()" % box)


class PageWithWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each process is ended by a class clean-up registered as soon as it runs: those run
        # even when the set-up fails part-way, which tearDownClass would not.
        cls.fake, cls.url = start_fake("--writes")
        cls.addClassCleanup(cls.fake.end)
        for line in ("ready 7", "set 7 30003 253", "set 7 40007 125", "set 7 10002 1", "set 7 2 0",
                     "set 7 41007 1234", "set 7 30019 153"):
            assert cls.fake.ask(line)["ok"], line
        cls.layout = get_json(cls.url + "api/layout")
        cls.page = BROWSER.new_page(1280, 900)
        cls.page.navigate(cls.url)
        cls.page.wait_for(panel_ready(7))

    def decimals(self):
        return {s["name"]: s.get("decimals") for g in self.layout["groups"] for s in g["signals"]}

    def units(self):
        return {s["name"]: s.get("unit") for g in self.layout["groups"] for s in g["signals"]}

    def test_0_values_are_the_snapshots(self):
        snapshot = get_json(self.url + "api/units/7/snapshot")["snapshot"]
        rows = panel_rows(self.page, 7)
        decimals, units = self.decimals(), self.units()
        codes = {row["signal"]: row["codes"] for row in self.layout["setpoints"] if "codes" in row}
        self.assertEqual(set(rows), set(decimals))
        for name, row in rows.items():
            with self.subTest(signal=name):
                self.assertEqual(json.loads(row["value"]), snapshot[name])
                self.assertEqual(row["text"], shown(snapshot[name], decimals[name], units[name], codes.get(name)))
        self.assertEqual(rows["室外温度"]["text"], "25.3 °C")
        self.assertEqual(rows["有功总功率-选配"]["text"], "12.34 kW")
        self.assertEqual(rows["模块X-压机高压压力"]["text"], "15.3 bar")
        self.assertEqual(rows["模块X-EEV_1当前开度"]["text"], "0")  # the register list names no unit
        self.assertEqual(self.page.console_errors(), [])

    def test_1_no_data_shows_no_values(self):
        select(self.page, 8)
        self.page.wait_for(rendered("document.querySelector('section.panel[data-unit=\"8\"]')"))
        self.assertFalse(self.page.evaluate(rendered("document.querySelector('section.panel[data-unit=\"7\"]')")))
        self.assertTrue(self.page.evaluate(rendered("document.querySelector('section.panel[data-unit=\"8\"] .nodata')")))
        for name, row in panel_rows(self.page, 8).items():
            with self.subTest(signal=name):
                self.assertIsNone(row["value"])
                self.assertEqual(row["text"], "—")
        self.assertIn("none", self.page.evaluate(
            "document.querySelector('article.card[data-unit=\"8\"]').textContent"))
        select(self.page, 7)

    def test_2_a_round_shows_within_two_seconds(self):
        start = time.monotonic()
        self.assertTrue(self.fake.ask("set 7 30004 417")["ok"])
        self.page.wait_for("%s === '41.7 °C'" % cell_text(7, "模块X-排气1温度"), timeout=2.0)
        print("page update after the round: %.0f ms" % ((time.monotonic() - start) * 1000))

    def test_2b_a_stale_unit_says_so_on_its_card(self):
        card = "document.querySelector('article.card[data-unit=\"7\"]')"
        self.assertFalse(self.page.evaluate("%s.classList.contains('stale')" % card))
        self.assertTrue(self.fake.ask("age 7 120000")["ok"])  # past the stale age of 60 s
        self.page.wait_for("%s.classList.contains('stale')" % card)
        self.assertIn("陈旧 stale", self.page.evaluate("%s.textContent" % card))
        self.assertEqual(self.page.evaluate(
            "document.querySelector('section.panel[data-unit=\"7\"]').getAttribute('data-stale')"), "yes")
        self.assertTrue(self.fake.ask("age 7 0")["ok"])
        self.page.wait_for("!%s.classList.contains('stale')" % card)
        self.assertNotIn("陈旧", self.page.evaluate("%s.textContent" % card))

    def test_3_active_alarms_first_and_marked(self):
        self.assertTrue(self.fake.ask("set 7 10011 1")["ok"])  # 模块X-漏水报警
        self.page.wait_for("document.querySelector('section.panel[data-unit=\"7\"] tr[data-signal=\"模块X-漏水报警\"]')"
                           ".classList.contains('active')")
        order = self.page.evaluate("[...document.querySelectorAll('section.panel[data-unit=\"7\"] "
                                   "details[data-group=alarms] tr')].map(tr => [tr.dataset.signal, "
                                   "tr.classList.contains('active'), !!tr.querySelector('.mark')])")
        alerts = get_json(self.url + "api/units/7/snapshot")["snapshot"]["AlertArray"]
        active = [name for name, on in alerts.items() if on]
        self.assertEqual(sorted(name for name, _, _ in order[:len(active)]), sorted(active))
        self.assertTrue(all(on and mark for _, on, mark in order[:len(active)]))
        self.assertFalse(any(on or mark for _, on, mark in order[len(active):]))
        banner = self.page.evaluate("document.querySelector('section.panel[data-unit=\"7\"] .banner').textContent")
        for name in active:
            self.assertIn(name, banner)

    def test_4_each_setpoint_shows_its_range_and_resolution_or_its_codes(self):
        # The baud rate's register holds a code (0 = 1200 ... 6 = 57600), the only such set-point.
        rates = ["1200", "2400", "4800", "9600", "19200", "38400", "57600"]
        self.assertEqual({row["id"]: row["codes"] for row in self.layout["setpoints"] if "codes" in row},
                         {"ZEL_AO_40009": rates})
        for row in self.layout["setpoints"]:
            with self.subTest(setpoint=row["id"]):
                hint = self.page.evaluate("%s.querySelector('.hint').textContent" % setpoint_box(7, row["id"]))
                if "codes" in row:
                    self.assertIn(", ".join("%d = %s" % (code, rate) for code, rate in enumerate(rates)), hint)
                    continue
                resolution = "%.*f" % (len(str(row["scale"])) - 1, row["resolution"])
                self.assertIn("%g–%g" % (row["minimum"], row["maximum"]), hint)
                self.assertIn(resolution, hint)
        shown_rate = self.page.evaluate(cell_text(7, "监控Modbus波特率"))
        rate = shown_rate.split(" ")[0]
        self.assertIn(rate, rates)
        self.assertEqual(shown_rate, "%s (代码 code %d)" % (rate, rates.index(rate)))

    def test_5_a_write_goes_to_the_runner_and_its_answer_shows(self):
        self.assertTrue(self.fake.ask('answer {"cmd":"control","ok":true,"outcome":1}')["ok"])
        text = write_setpoint(self.page, 7, "ZEL_AO_40007", "25.5")
        self.assertEqual(self.fake.next_unasked()["submitted"],
                         'control 7 310 text {"SetValue":"25.5","signal_id":"ZEL_AO_40007"}')
        self.assertIn("已确认", text)

    def test_6_a_refusal_shows_its_reason(self):
        reason = "value 99 is outside 2..30"
        self.assertTrue(self.fake.ask('answer {"cmd":"control","ok":false,"reason":"%s"}' % reason)["ok"])
        text = write_setpoint(self.page, 7, "ZEL_AO_40007", "99")
        self.assertEqual(self.fake.next_unasked()["submitted"],
                         'control 7 310 text {"SetValue":"99","signal_id":"ZEL_AO_40007"}')
        self.assertIn(reason, text)
        self.assertIn("拒绝", text)

    def test_7_relays_only_in_manual_mode(self):
        gated = [r["signal"] for r in self.layout["relays"] if r["gated"]]
        free = [r["signal"] for r in self.layout["relays"] if not r["gated"]]
        visible = ("[...document.querySelectorAll('section.panel[data-unit=\"7\"] .write[data-relay]')]"
                   ".filter(b => b.getClientRects().length > 0).map(b => b.dataset.relay)")
        self.assertTrue(self.fake.ask("set 7 2 0")["ok"])  # manual
        self.page.wait_for("%s.length === %d" % (visible, len(gated) + len(free)))
        self.assertEqual(sorted(self.page.evaluate(visible)), sorted(gated + free))
        hints = ("[...document.querySelectorAll('section.panel[data-unit=\"7\"] tr[data-signal] .hint')]"
                 ".filter(h => h.getClientRects().length > 0 && h.textContent.includes('manual mode only')).length")
        self.assertEqual(self.page.evaluate(hints), 0)
        self.assertTrue(self.fake.ask("set 7 2 1")["ok"])  # automatic
        self.page.wait_for("%s.length === %d" % (visible, len(free)))
        self.assertEqual(sorted(self.page.evaluate(visible)), sorted(free))
        self.assertEqual(self.page.evaluate(hints), len(gated))
        # A relay write of an offered one goes out as the unit's mode wants it.
        self.assertTrue(self.fake.ask('answer {"cmd":"control","ok":true,"outcome":1}')["ok"])
        self.page.evaluate("document.querySelector('section.panel[data-unit=\"7\"] button[data-id=\"ZEL_DO_00003_1\"]')"
                           ".click()")
        self.assertEqual(self.fake.next_unasked()["submitted"], "control 7 320 text ZEL_DO_00003_1")

    def test_8_screenshots(self):
        self.assertTrue(self.fake.ask("set 7 2 0")["ok"])
        self.page.wait_for("document.querySelectorAll('section.panel[data-unit=\"7\"] .write[data-relay]:not([hidden])')"
                           ".length === %d" % len(self.layout["relays"]))
        path = self.page.screenshot(os.path.join(artifacts_dir(), "zel-host-page-scripted.png"), full_page=False)
        print("screenshot: " + path)
        phone = BROWSER.new_page(390, 844, mobile=True)
        phone.navigate(self.url)
        phone.wait_for(panel_ready(7))
        width = phone.evaluate("document.documentElement.scrollWidth")
        self.assertLessEqual(width, 390, "the page is wider than a phone")
        path = phone.screenshot(os.path.join(artifacts_dir(), "zel-host-page-phone.png"), full_page=False)
        print("screenshot: " + path)

    def test_9_without_live_updates_the_page_polls(self):
        # A browser (or a proxy in front of the server) that has no Server-Sent Events: the
        # page asks for each unit once a second instead, and says so.
        page = BROWSER.new_page(1280, 900)
        page.send("Page.addScriptToEvaluateOnNewDocument", {"source": "delete window.EventSource;"})
        page.navigate(self.url)
        page.wait_for(panel_ready(7))
        self.assertFalse(page.evaluate("'EventSource' in window"))
        self.assertEqual(page.evaluate("document.getElementById('link').textContent"), "轮询 polling")
        self.assertTrue(self.fake.ask("set 7 30004 433")["ok"])
        page.wait_for("%s === '43.3 °C'" % cell_text(7, "模块X-排气1温度"), timeout=5.0)
        self.assertEqual(page.console_errors(), [])


class PageWithoutWrites(unittest.TestCase):
    def test_no_write_controls_at_all(self):
        with page_over_fake() as (_, page):
            self.assertEqual(page.evaluate("document.querySelectorAll('main input, main button, .write').length"), 0)
            self.assertFalse(page.evaluate(rendered("document.getElementById('token-box')")))


class PageWithToken(unittest.TestCase):
    def test_the_token_is_asked_for_and_sent(self):
        with page_over_fake("--writes", "--token", "k3y") as (fake, page):
            self.assertTrue(page.evaluate(rendered("document.getElementById('token-box')")))
            self.assertIn("needs the token", write_setpoint(page, 7, "ZEL_AO_40008", "1.5"))
            self.assertTrue(fake.unasked.empty())
            page.evaluate("document.getElementById('token').value = 'k3y'")
            self.assertIn("已确认", write_setpoint(page, 7, "ZEL_AO_40008", "1.5"))
            self.assertEqual(fake.next_unasked()["submitted"],
                             'control 7 310 text {"SetValue":"1.5","signal_id":"ZEL_AO_40008"}')


if __name__ == "__main__":
    unittest.main(verbosity=2)
