#!/usr/bin/python3
"""zel-host --http against unit-sim on a pseudo-terminal: a live /metrics passes
`promtool check metrics`, shows registers set in unit-sim in the families of their
quantities (values written out here, in each family's unit), and once the unit stops
answering its data goes stale: its signal series leave /metrics and come back when it
answers again."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser"))
from page_support import LOCK_DIR, JsonLines, wait_for  # noqa: E402
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
UNIT_SIM = os.environ.get("ZEL_UNIT_SIM", "build/dev/tools/unit-sim/unit-sim")
PROMTOOL = os.environ.get("ZEL_PROMTOOL", "promtool")

# Families that hold the unit's signals, states and alarm points.
SIGNAL_FAMILIES = {
    "zel_temperature_celsius", "zel_temperature_setpoint_celsius", "zel_temperature_difference_kelvin",
    "zel_pressure_pascals", "zel_voltage_volts", "zel_current_amperes", "zel_power_watts", "zel_energy_joules",
    "zel_frequency_hertz", "zel_compressor_speed", "zel_expansion_valve_opening", "zel_output", "zel_pid_output",
    "zel_fan_running_time", "zel_monitoring_modbus_address", "zel_status_word", "zel_state", "zel_coil_on",
    "zel_limit_flag_active", "zel_alarm_active",
}


class LiveMetrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = JsonLines([UNIT_SIM, "--baud", "115200", "--freeze", "--seed", "3"], unasked="none")
        pty = cls.sim.next_answer()["pty"]
        # Register addresses: 30003 is input 2, 30019 input 18, 30112 input 111, 41007
        # holding 1006, coil 00002 address 1, input 10002 address 1.
        for line in ("set 1 input 2 253", "set 1 input 18 153", "set 1 input 111 1", "set 1 holding 1006 875",
                     "set 1 coil 1 0", "set 1 input-bit 1 1"):
            assert cls.sim.ask(line) == {"ok": True}, line
        cls.host = JsonLines([HOST, *LOCK_DIR, "--port", pty, "--baud", "115200", "--timeout-ms", "200", "--interval", "0.2",
                              "--quiet", "--http", "127.0.0.1:0"], unasked="none", stderr=subprocess.PIPE)
        cls.url = None
        deadline = time.monotonic() + 20
        while cls.url is None and time.monotonic() < deadline:
            match = re.search(r"page at (http://\S+/)", cls.host.process.stderr.readline())
            if match:
                cls.url = match.group(1)
        threading.Thread(target=lambda: [None for _ in cls.host.process.stderr], daemon=True).start()
        if cls.url is None:
            cls.tearDownClass()
            raise RuntimeError("zel-host named no page address")

    @classmethod
    def tearDownClass(cls):
        cls.host.end()
        cls.sim.end()

    def scrape(self):
        with urllib.request.urlopen(self.url + "metrics", timeout=10) as response:
            text = response.read().decode("utf-8")
        return text, {f.name: f for f in text_string_to_metric_families(text)}

    @staticmethod
    def value(families, name, **labels):
        found = [s.value for s in families[name].samples
                 if all(s.labels.get(k) == v for k, v in labels.items()) and s.name.endswith(("_total", name))]
        return found[0] if len(found) == 1 else None

    def up(self):
        text, families = self.scrape()
        return (text, families) if self.value(families, "zel_unit_up", data_id="1") == 1 else None

    def test_0_promtool_reads_a_live_scrape_and_the_values_are_the_units(self):
        text, families = wait_for(self.up, 20, "the unit up")
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout + check.stderr, "")

        rows = [
            ("zel_temperature_celsius", {"register": "30003", "signal": "室外温度"}, 25.3),
            ("zel_pressure_pascals", {"register": "30019"}, 1530000),
            ("zel_power_watts", {"register": "41007"}, 8750),
            ("zel_state", {"register": "30112", "state": "混合模式"}, 1),
            ("zel_state", {"register": "30112", "state": "压机模式"}, 0),
            ("zel_coil_on", {"register": "00002", "signal": "模块X-手自动使能"}, 0),
            ("zel_alarm_active", {"register": "10002", "signal": "模块X-风机1故障"}, 1),
            ("zel_line_up", {}, 1),
            ("zel_unit_state", {"state": "answering"}, 1),
            ("zel_data_stale", {}, 0),
        ]
        for family, labels, expected in rows:
            with self.subTest(family=family, **labels):
                self.assertEqual(self.value(families, family, data_id="1", **labels), expected)
        self.assertIn('zel_temperature_celsius{data_id="1",register="30003",signal="室外温度"} 25.3\n', text)
        # Every number of the unit's own snapshot, once.
        snapshot = self.host.ask("snapshot")["snapshot"]
        numbers = {k for k, v in snapshot.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
        signals = [s.labels["signal"] for name in SIGNAL_FAMILIES - {"zel_state", "zel_coil_on", "zel_alarm_active",
                                                                     "zel_limit_flag_active"}
                   for s in families[name].samples]
        self.assertEqual(sorted(signals), sorted(numbers))
        self.assertEqual(len(numbers), 57)

    def test_1_stale_data_leaves_metrics_and_comes_back(self):
        wait_for(self.up, 20, "the unit up")
        self.assertEqual(self.sim.ask("fault late 1"), {"ok": True})  # every answer after the timeout
        try:
            def stale():
                text, families = self.scrape()
                return families if self.value(families, "zel_data_stale", data_id="1") == 1 else None
            families = wait_for(stale, 30, "the data stale")
            for name in SIGNAL_FAMILIES:
                with self.subTest(family=name):
                    self.assertEqual(families[name].samples, [])
            self.assertEqual(self.value(families, "zel_unit_up", data_id="1"), 0)
            self.assertEqual(self.value(families, "zel_data_ready", data_id="1"), 1)
            self.assertGreater(self.value(families, "zel_last_good_round_age_seconds", data_id="1"),
                               self.value(families, "zel_data_stale_after_seconds", data_id="1"))
            self.assertGreater(self.value(families, "zel_modbus_timeouts", data_id="1"), 0)
            self.assertGreater(self.value(families, "zel_unit_failed_rounds_in_a_row", data_id="1"), 0)
            # The page's view carries the same figures its card judges by.
            with urllib.request.urlopen(self.url + "api/units/1", timeout=10) as response:
                stats = __import__("json").loads(response.read())["stats"]
            self.assertGreater(stats["lastGoodRoundAgeMs"], stats["staleAfterMs"])
        finally:
            self.assertEqual(self.sim.ask("fault late 0"), {"ok": True})
        text, families = wait_for(self.up, 40, "the unit up again")
        self.assertEqual(self.value(families, "zel_temperature_celsius", data_id="1", register="30003"), 25.3)


def stale_after(interval):
    """zel_data_stale_after_seconds of a simulated unit polled at this interval (None: no sample)."""
    host = JsonLines([HOST, *LOCK_DIR, "--simulate", "--interval", interval, "--quiet", "--http", "127.0.0.1:0"],
                     unasked="none", stderr=subprocess.PIPE)
    try:
        url = None
        deadline = time.monotonic() + 20
        while url is None and time.monotonic() < deadline:
            match = re.search(r"page at (http://\S+/)", host.process.stderr.readline())
            if match:
                url = match.group(1)
        threading.Thread(target=lambda: [None for _ in host.process.stderr], daemon=True).start()
        if interval != "0":
            wait_for(lambda: host.ask("stats")["units"][0]["counters"]["roundsCompleted"] >= 1, 20, "a round")
        with urllib.request.urlopen(url + "metrics", timeout=10) as response:
            families = {f.name: f for f in text_string_to_metric_families(response.read().decode("utf-8"))}
        samples = families["zel_data_stale_after_seconds"].samples
        return samples[0].value if samples else None
    finally:
        host.end()


class StaleAge(unittest.TestCase):
    def test_three_poll_cycles_at_least_two_seconds_none_for_rounds_on_request(self):
        # A simulated round takes well under a second: the interval makes the cycle.
        for interval, expected in (("1", 3.0), ("0.2", 2.0), ("0", None)):
            with self.subTest(interval=interval):
                self.assertEqual(stale_after(interval), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
