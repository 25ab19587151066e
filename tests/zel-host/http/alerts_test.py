#!/usr/bin/python3
"""The example alert rules (examples/prometheus/zel-alerts.yml) over zel-host's own /metrics.

One run of zel-host --http over three unit-sims on pseudo-terminals:
  line A: unit 1 alone, an alarm point raised (10002); it goes quiet, then answers again with
          the alarm cleared;
  line B: units 2 and 3, unit 3 at a slave address nobody answers (never answered, backing
          off beside unit 2); at the end line B's port is lost;
  line C: unit 4 alone, at a slave address nobody answers (never answered).

- A real Prometheus (Debian's) scrapes it with the example scrape configuration and rules,
  every duration of both divided by SCALE (zel-alerts.yml's `for:` and the ranges and
  offsets of its expressions; scrape and evaluation intervals): the lone unit that goes
  quiet and the units that never answered raise the critical ZelUnitNotAnswering within two
  minutes (scaled), the alarm alert fires on while the unit is quiet and its data stale,
  and ends once a round shows the alarm clear.
- /metrics of each state, recorded in the same run, are the input series of `promtool test
  rules` over the example rules unchanged, at the example's own intervals and minutes:
  scenarios strung from those states, with what must fire when. The rules of before (a
  unit not answering only once backing off; the alarm alert on the current alarm series)
  fail those scenarios.

ZEL_ALERT_SCALE=1 runs it at the rules' real durations (minutes); ZEL_ALERT_TIMELINE=FILE
writes the live alert timeline there as well as printing it."""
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
import urllib.request

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser"))
from page_support import LOCK_DIR, JsonLines, wait_for  # noqa: E402
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
UNIT_SIM = os.environ.get("ZEL_UNIT_SIM", "build/dev/tools/unit-sim/unit-sim")
PROMTOOL = os.environ.get("ZEL_PROMTOOL", "promtool")
PROMETHEUS = os.environ.get("ZEL_PROMETHEUS", "prometheus")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples", "prometheus")
RULES = os.path.abspath(os.path.join(EXAMPLES, "zel-alerts.yml"))
CONFIG = os.path.abspath(os.path.join(EXAMPLES, "prometheus.yml"))
SCALE = float(os.environ.get("ZEL_ALERT_SCALE", "6"))
ALARM = {"register": "10002", "signal": "模块X-风机1故障"}  # discrete input 10002: unit-sim's input-bit 1
# Each unit of the run: line, data id, slave address.
LINES = {"A": [(1, 1)], "B": [(2, 1), (3, 2)], "C": [(4, 9)]}


# --- durations ------------------------------------------------------------------------------

UNITS = {"ms": 0.001, "s": 1, "m": 60, "h": 3600}
DURATION = re.compile(r"(\d+)(ms|s|m|h)")


def seconds(text):
    """A Prometheus duration of one unit ("15s", "1m") in seconds."""
    match = DURATION.fullmatch(text)
    if not match:
        raise ValueError("not a duration: %r" % text)
    return int(match.group(1)) * UNITS[match.group(2)]


def scaled(text):
    return "%dms" % round(seconds(text) * 1000 / SCALE)


def scaled_rules(rules):
    """The rules with every duration divided by SCALE: `for:`, and in each expression the
    ranges ([1m]) and offsets (offset 1m)."""
    rules = json.loads(json.dumps(rules))
    for group in rules["groups"]:
        for rule in group["rules"]:
            if "for" in rule:
                rule["for"] = scaled(rule["for"])
            rule["expr"] = re.sub(r"\[(\w+)\]", lambda m: "[%s]" % scaled(m.group(1)), rule["expr"])
            rule["expr"] = re.sub(r"offset (\w+)", lambda m: "offset %s" % scaled(m.group(1)), rule["expr"])
    return rules


# --- /metrics as series ---------------------------------------------------------------------

def series_of(text, target_labels):
    """One scrape's samples as {series selector: value}, with the labels Prometheus adds."""
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = dict(sample.labels, **target_labels)
            body = ",".join('%s="%s"' % (k, v.replace("\\", "\\\\").replace('"', '\\"'))
                            for k, v in sorted(labels.items()))
            found["%s{%s}" % (sample.name, body)] = sample.value
    return found


def number(value):
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def input_series(timeline, states, target_labels, data_ids):
    """promtool's input series for a timeline of (state, steps): each recorded state's series
    held for its steps; a series gone from a scrape is marked stale, as Prometheus does; the
    state None is zel-host not answering its scrape (up 0, all its series stale). Only the
    series of `data_ids` and those of no unit."""
    def wanted(selector):
        match = re.search(r'data_id="(\d+)"', selector)
        return match is None or int(match.group(1)) in data_ids

    names = sorted({s for state, _ in timeline if state is not None for s in states[state] if wanted(s)})
    rows = []
    for selector in names:
        tokens, present = [], False
        for state, steps in timeline:
            value = None if state is None else states[state].get(selector)
            for _ in range(steps):
                if value is not None:
                    tokens.append(number(value))
                    present = True
                else:
                    tokens.append("stale" if present else "_")
                    present = False
        rows.append({"series": selector, "values": " ".join(tokens)})
    up = " ".join(("0" if state is None else "1") for state, steps in timeline for _ in range(steps))
    body = ",".join('%s="%s"' % (k, v) for k, v in sorted(target_labels.items()))
    rows.append({"series": "up{%s}" % body, "values": up})
    return rows


def value_in(state, name, data_id):
    """The one sample of a unit's family in a recorded state."""
    found = [v for s, v in state.items() if s.startswith(name + "{") and 'data_id="%d"' % data_id in s]
    assert len(found) == 1, (name, data_id, found)
    return found[0]


# --- the run --------------------------------------------------------------------------------

class Prometheus:
    """Debian's Prometheus on a port of its choosing, with a configuration of ours; its
    alerts followed every 0.2 s, each change of an alert's state kept with its time."""

    def __init__(self, directory, config):
        path = os.path.join(directory, "prometheus.yml")
        with open(path, "w") as f:
            yaml.safe_dump(config, f, allow_unicode=True)
        self.log = open(os.path.join(directory, "prometheus.log"), "w+")
        self.process = subprocess.Popen([PROMETHEUS, "--config.file=" + path,
                                         "--storage.tsdb.path=" + os.path.join(directory, "data"),
                                         "--web.listen-address=127.0.0.1:0"],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.url = None
        self.events = []  # (monotonic time, alertname, data_id, register or "", state)
        self.stop = threading.Event()
        self.follower = None

    def start(self):
        def address():
            self.log.seek(0)
            match = re.search(r'msg="Listening on" address=(\S+)', self.log.read())
            if self.process.poll() is not None:
                raise AssertionError("prometheus ended:\n" + self.log.read())
            return match.group(1) if match else None
        self.url = "http://%s/" % wait_for(address, 30, "prometheus listening")
        wait_for(lambda: self.get("-/ready", raw=True), 30, "prometheus ready")
        self.follower = threading.Thread(target=self._follow, daemon=True)
        self.follower.start()

    def get(self, path, raw=False):
        try:
            with urllib.request.urlopen(self.url + path, timeout=5) as response:
                body = response.read()
            return body if raw else json.loads(body)
        except OSError:
            return None

    def _follow(self):
        states = {}
        while not self.stop.is_set():
            answer = self.get("api/v1/alerts")
            if answer is not None:
                now = time.monotonic()
                seen = {}
                for alert in answer["data"]["alerts"]:
                    labels = alert["labels"]
                    key = (labels["alertname"], labels.get("data_id", ""), labels.get("register", ""))
                    seen[key] = (alert["state"], labels)
                for key in set(states) | set(seen):
                    state = seen.get(key, ("inactive", None))[0]
                    if states.get(key) != state:
                        self.events.append((now,) + key + (state,))
                        states[key] = state
                self.labels = {k: v[1] for k, v in seen.items()}
            self.stop.wait(0.2)

    def first(self, alertname, data_id, state="firing", after=0.0, register=""):
        for t, name, unit, reg, s in list(self.events):
            if name == alertname and unit == str(data_id) and reg == register and s == state and t >= after:
                return t
        return None

    def end(self):
        self.stop.set()
        if self.follower:
            self.follower.join(timeout=5)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Run:
    """The whole run, once for the module: the live alerts and the recorded states."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="zel-alerts-")
        self.sims, self.host, self.prometheus = {}, None, None
        self.states, self.marks = {}, {}
        with open(CONFIG) as f:
            self.example_config = yaml.safe_load(f)
        with open(RULES) as f:
            self.example_rules = yaml.safe_load(f)

    def sim(self, line, command):
        assert self.sims[line].ask(command) == {"ok": True}, (line, command)

    def metrics(self):
        with urllib.request.urlopen(self.page + "metrics", timeout=10) as response:
            return response.read().decode("utf-8")

    def record(self, name):
        self.states[name] = series_of(self.metrics(), self.target_labels)

    def value(self, name, data_id, **labels):
        for family in text_string_to_metric_families(self.metrics()):
            for s in family.samples:
                if s.name == name and s.labels.get("data_id") == str(data_id) and \
                        all(s.labels.get(k) == v for k, v in labels.items()):
                    return s.value
        return None

    def start(self):
        for line in LINES:
            self.sims[line] = JsonLines([UNIT_SIM, "--baud", "115200", "--freeze", "--seed", "3"], unasked="none")
        ptys = {line: sim.next_answer()["pty"] for line, sim in self.sims.items()}
        # Line B through a link of ours: once it is removed the lost port stays lost (a
        # pseudo-terminal's own name goes to the next one opened on the machine).
        self.link_b = os.path.join(self.directory, "line-b")
        os.symlink(ptys["B"], self.link_b)
        ptys["B"] = self.link_b
        self.sim("A", "set 1 input-bit 1 1")
        config = {"interval": 0.2, "lines": [
            {"serial": {"port": ptys[line], "baud": 115200}, "modbus": {"timeoutMs": 200, "retries": 1},
             "units": [{"dataId": d, "slave": s} for d, s in units]} for line, units in LINES.items()]}
        path = os.path.join(self.directory, "host.json")
        with open(path, "w") as f:
            json.dump(config, f)
        self.host = JsonLines([HOST, *LOCK_DIR, "--config", path, "--quiet", "--http", "127.0.0.1:0"],
                              unasked="none", stderr=subprocess.PIPE)
        self.page = None
        deadline = time.monotonic() + 20
        while self.page is None and time.monotonic() < deadline:
            match = re.search(r"page at (http://\S+/)", self.host.process.stderr.readline())
            if match:
                self.page = match.group(1)
        threading.Thread(target=lambda: [None for _ in self.host.process.stderr], daemon=True).start()
        assert self.page, "zel-host named no page address"

        # The example's scrape job, aimed at this zel-host, its intervals and rules scaled.
        config = json.loads(json.dumps(self.example_config))
        job = config["scrape_configs"][0]
        static = job["static_configs"][0]
        static["targets"] = [urllib.parse.urlparse(self.page).netloc]
        self.target_labels = dict(static.get("labels", {}), job=job["job_name"], instance=static["targets"][0])
        for key in ("scrape_interval", "evaluation_interval"):
            config["global"][key] = scaled(config["global"][key])
        rules = os.path.join(self.directory, "zel-alerts.yml")
        with open(rules, "w") as f:
            yaml.safe_dump(scaled_rules(self.example_rules), f, allow_unicode=True)
        config["rule_files"] = [rules]
        self.prometheus = Prometheus(self.directory, config)
        self.prometheus.start()
        self.marks["prometheus"] = time.monotonic()

        # From its first scrape on Prometheus knows the units: the never-answered ones' two
        # minutes count from there.
        def scraped():
            answer = self.prometheus.get("api/v1/query?query=" + urllib.parse.quote('up{job="zel-host"}'))
            return answer and any(r["value"][1] == "1" for r in answer["data"]["result"])
        wait_for(scraped, 120 / SCALE, "zel-host scraped")
        self.marks["scraped"] = time.monotonic()

    def drive(self):
        minute = 60 / SCALE
        # All answering that can: unit 1 with its alarm, unit 2; units 3 and 4 never.
        wait_for(lambda: self.value("zel_unit_up", 1) == 1 and self.value("zel_unit_up", 2) == 1
                 and self.value("zel_unit_failed_rounds_in_a_row", 3) and self.value("zel_unit_failed_rounds_in_a_row", 4),
                 20, "units 1 and 2 answering, 3 and 4 failing")
        self.record("answering")
        wait_for(lambda: self.prometheus.first("ZelUnitNotAnswering", 4) and self.prometheus.first("ZelUnitNotAnswering", 3)
                 and self.prometheus.first("ZelAlarmActive", 1, register=ALARM["register"]),
                 4 * minute, "the never-answered units and the alarm alerted")
        # A round more after the recording, as rounds go on in the field before a unit goes quiet.
        completed = value_in(self.states["answering"], "zel_rounds_completed_total", 1)
        wait_for(lambda: self.value("zel_rounds_completed_total", 1) > completed, 10, "a round more")

        self.sim("A", "fault late 1")  # every answer after the timeout
        self.marks["quiet"] = time.monotonic()
        wait_for(lambda: self.value("zel_data_stale", 1) == 1, 20, "unit 1's data stale")
        self.record("quiet")
        wait_for(lambda: self.prometheus.first("ZelUnitNotAnswering", 1, after=self.marks["quiet"])
                 and self.prometheus.first("ZelDataStale", 1, after=self.marks["quiet"]),
                 4 * minute, "unit 1 alerted as quiet")
        # Quiet for two minutes, all told: the alarm alert must hold through them.
        wait_for(lambda: time.monotonic() > self.marks["quiet"] + 2 * minute, 4 * minute, "two minutes quiet")

        self.sim("A", "set 1 input-bit 1 0")
        self.sim("A", "fault late 0")
        self.marks["back"] = time.monotonic()
        wait_for(lambda: self.value("zel_unit_up", 1) == 1 and self.value("zel_alarm_active", 1, **ALARM) == 0,
                 20, "unit 1 answering again, its alarm clear")
        self.record("back")
        wait_for(lambda: self.prometheus.first("ZelAlarmActive", 1, "inactive", self.marks["back"], ALARM["register"]),
                 2 * minute, "the alarm alert ended")

        os.remove(self.link_b)
        self.sims["B"].end()  # line B's port lost: the pseudo-terminal's other side is gone
        self.marks["lost"] = time.monotonic()
        wait_for(lambda: self.value("zel_line_up", 2) == 0, 20, "line B down")
        self.record("port down")
        wait_for(lambda: self.prometheus.first("ZelLineDown", 2), 4 * minute, "line B alerted")
        self.marks["end"] = time.monotonic()

    def timeline(self):
        """The live alerts of unit 1 from the start, in seconds scaled back to the rules' own."""
        t0 = self.marks["prometheus"]
        lines = ["%-8s %s" % ("%.0f s" % ((self.marks[m] - t0) * SCALE), "-- unit 1 " + m)
                 for m in ("quiet", "back") if m in self.marks]
        for t, name, unit, register, state in self.prometheus.events:
            if unit == "1":
                lines.append("%-8s %s %s%s" % ("%.0f s" % ((t - t0) * SCALE), name,
                                               "(%s) " % register if register else "", state))
        lines.sort(key=lambda line: float(line.split()[0]))
        never = ["unit %d, never answered: ZelUnitNotAnswering firing %.0f s after the first scrape" % (
            unit, (self.prometheus.first("ZelUnitNotAnswering", unit) - self.marks["scraped"]) * SCALE)
            for unit in (3, 4) if self.prometheus.first("ZelUnitNotAnswering", unit)]
        return "alert timeline of unit 1 (Prometheus started at 0 s; times in the rules' own seconds, " \
               "the run scaled by %g):\n" % SCALE + "\n".join(lines + never)

    def end(self):
        if self.prometheus:
            self.prometheus.end()
        if self.host:
            self.host.end()
            if self.host.process.stderr:
                self.host.process.stderr.close()
        for sim in self.sims.values():
            sim.end()
        shutil.rmtree(self.directory, ignore_errors=True)


RUN = None


def setUpModule():
    global RUN
    RUN = Run()
    try:
        RUN.start()
        RUN.drive()
    except BaseException:
        if RUN.prometheus:
            print("\n".join(map(str, RUN.prometheus.events)), file=sys.stderr)
        RUN.end()
        raise
    print("\n" + RUN.timeline(), file=sys.stderr)
    if os.environ.get("ZEL_ALERT_TIMELINE"):
        with open(os.environ["ZEL_ALERT_TIMELINE"], "w") as f:
            f.write(RUN.timeline() + "\n")
    unittest.addModuleCleanup(RUN.end)


class LivePrometheus(unittest.TestCase):
    """Within two minutes, scaled: the rules' minute is SCALE times shorter here."""

    def test_a_lone_unit_that_goes_quiet_is_critical_within_two_minutes(self):
        p, quiet = RUN.prometheus, RUN.marks["quiet"]
        fired = p.first("ZelUnitNotAnswering", 1, after=quiet)
        self.assertFalse([e for e in p.events if e[1:3] == ("ZelUnitNotAnswering", "1") and e[0] < quiet])
        self.assertLessEqual(fired - quiet, 120 / SCALE)
        self.assertIsNotNone(p.first("ZelUnitNotAnswering", 1, "inactive", RUN.marks["back"]))

    def test_units_that_never_answered_are_critical_within_two_minutes(self):
        for data_id in (3, 4):  # beside another on its line, and alone
            with self.subTest(unit=data_id):
                fired = RUN.prometheus.first("ZelUnitNotAnswering", data_id)
                self.assertLessEqual(fired - RUN.marks["scraped"], 120 / SCALE)

    def test_the_alarm_alert_fires_on_while_the_unit_is_quiet_and_ends_when_a_round_shows_it_clear(self):
        p = RUN.prometheus
        fired = p.first("ZelAlarmActive", 1, register=ALARM["register"])
        ended = p.first("ZelAlarmActive", 1, "inactive", fired, ALARM["register"])
        self.assertLess(fired, RUN.marks["quiet"])
        # Through the quiet minutes, past the data going stale, to the round after the outage.
        self.assertLess(p.first("ZelDataStale", 1, after=RUN.marks["quiet"]), RUN.marks["back"])
        self.assertGreater(ended, RUN.marks["back"])
        self.assertEqual([e for e in p.events if e[1] == "ZelAlarmActive" and fired < e[0] < ended], [])

    def test_an_answering_unit_raises_nothing_until_its_port_is_lost(self):
        self.assertEqual([e for e in RUN.prometheus.events if e[2] == "2" and e[0] < RUN.marks["lost"]], [])
        self.assertIsNotNone(RUN.prometheus.first("ZelLineDown", 2))


class RulesOverRecordedMetrics(unittest.TestCase):
    """The example rules, unchanged, over the recorded states strung into scenarios."""

    @classmethod
    def setUpClass(cls):
        config = RUN.example_config
        cls.interval = config["global"]["scrape_interval"]
        cls.step = seconds(cls.interval)
        cls.evaluation = config["global"]["evaluation_interval"]

    def labels(self, data_id, severity, **more):
        return dict(RUN.target_labels, data_id=str(data_id), severity=severity, **more)

    def scenarios(self):
        """(name, timeline, data ids, [(eval seconds, alertname, [(labels, summary)])])."""
        s = RUN.states
        steps = lambda seconds_: round(seconds_ / self.step)  # noqa: E731
        instance = RUN.target_labels["instance"]

        def not_answering(data_id, state):
            failed = number(value_in(s[state], "zel_unit_failed_rounds_in_a_row", data_id))
            return (self.labels(data_id, "critical"),
                    "unit %d at %s does not answer: %s rounds failed in a row" % (data_id, instance, failed))
        alarm = (self.labels(1, "major", **ALARM), "unit 1: %s (%s)" % (ALARM["signal"], ALARM["register"]))
        stale = (self.labels(1, "warning"), "data of unit 1 at %s is stale" % instance)
        q = steps(120)  # unit 1 quiet from 2 min on, for 3 min; answering again from 5 min on
        b = q + steps(180)
        lost = steps(60)
        yield ("a lone unit with an alarm raised goes quiet, then answers with the alarm clear",
               [("answering", q), ("quiet", b - q), ("back", steps(120))], {1}, [
                   (q * self.step - self.step, "ZelAlarmActive", [alarm]),
                   (q * self.step - self.step, "ZelUnitNotAnswering", []),
                   # Quiet under a minute: not yet.
                   (q * self.step + 45, "ZelUnitNotAnswering", []),
                   (q * self.step + 45, "ZelDataStale", []),
                   (q * self.step + 45, "ZelAlarmActive", [alarm]),
                   (q * self.step + 60, "ZelUnitNotAnswering", [not_answering(1, "quiet")]),
                   (q * self.step + 60, "ZelDataStale", [stale]),
                   (b * self.step - self.step, "ZelAlarmActive", [alarm]),
                   (b * self.step - self.step, "ZelUnitNotAnswering", [not_answering(1, "quiet")]),
                   (b * self.step, "ZelAlarmActive", []),
                   (b * self.step, "ZelUnitNotAnswering", []),
                   (b * self.step, "ZelDataStale", []),
               ])
        yield ("units that never answered: one alone on its line, one beside an answering unit",
               [("answering", steps(180))], {2, 3, 4}, [
                   (45, "ZelUnitNotAnswering", []),
                   (60, "ZelUnitNotAnswering", [not_answering(3, "answering"), not_answering(4, "answering")]),
                   (165, "ZelUnitNotAnswering", [not_answering(3, "answering"), not_answering(4, "answering")]),
                   (165, "ZelDataStale", []),
                   (165, "ZelLineDown", []),
               ])
        line_down = lambda d: (self.labels(d, "critical"),  # noqa: E731
                               "serial port of unit %d at %s is down" % (d, instance))
        yield ("the port of a line lost: the answering unit on it is not called quiet",
               [("answering", lost), ("port down", steps(120))], {2}, [
                   (lost * self.step + 45, "ZelLineDown", []),
                   (lost * self.step + 60, "ZelLineDown", [line_down(2)]),
                   (lost * self.step + 105, "ZelUnitNotAnswering", []),
               ])
        yield ("zel-host gone", [("answering", lost), (None, steps(120))], {2}, [
            (lost * self.step + 45, "ZelHostDown", []),
            (lost * self.step + 60, "ZelHostDown", [(dict(RUN.target_labels, severity="critical"),
                                                     "zel-host at %s does not answer its scrape" % instance)]),
            (lost * self.step + 60, "ZelUnitNotAnswering", []),
        ])

    def write_tests(self, rules_path):
        tests = []
        for name, timeline, data_ids, checks in self.scenarios():
            tests.append({
                "name": name, "interval": self.interval,
                "input_series": input_series(timeline, RUN.states, RUN.target_labels, data_ids),
                "alert_rule_test": [{
                    "eval_time": "%ds" % t, "alertname": alertname,
                    "exp_alerts": [{"exp_labels": labels, "exp_annotations": {"summary": summary}}
                                   for labels, summary in alerts]} for t, alertname, alerts in checks]})
        path = os.path.join(RUN.directory, "recorded.test.%d.yml" % len(os.listdir(RUN.directory)))
        with open(path, "w") as f:
            yaml.safe_dump({"rule_files": [rules_path], "evaluation_interval": self.evaluation, "tests": tests},
                           f, allow_unicode=True)
        return path

    def promtool(self, rules_path):
        return subprocess.run([PROMTOOL, "test", "rules", self.write_tests(rules_path)],
                              capture_output=True, text=True, timeout=120)

    def test_the_rules_fire_as_they_must_over_the_recorded_states(self):
        result = self.promtool(RULES)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_rules_of_before_fail_these_scenarios(self):
        before = {"ZelUnitNotAnswering": "zel_unit_failed_rounds_in_a_row and on (instance, job, data_id) "
                                         "zel_unit_state{state=\"backing_off\"} == 1",
                  "ZelAlarmActive": "zel_alarm_active == 1"}
        for alertname, expr in before.items():
            with self.subTest(rule=alertname):
                rules = json.loads(json.dumps(RUN.example_rules))
                for rule in rules["groups"][0]["rules"]:
                    if rule["alert"] == alertname:
                        rule["expr"] = expr
                        if alertname == "ZelUnitNotAnswering":
                            rule["for"] = "1m"
                path = os.path.join(RUN.directory, "before-%s.yml" % alertname)
                with open(path, "w") as f:
                    yaml.safe_dump(rules, f, allow_unicode=True)
                result = self.promtool(path)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(alertname, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
