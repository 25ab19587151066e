#!/usr/bin/python3
"""zel-host --history against unit-sim: values and events kept across a stop and across
kills at any moment, a damaged database of its own moved aside, a full disk that stops the
history (polling goes on) until there is room again, and bounded answers over a day and a
week of history written here in the documented schema, by this test's own encoder."""
import csv
import io
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "http", "browser"))
from page_support import LOCK_DIR, JsonLines, wait_for  # noqa: E402

HOST = os.environ.get("ZEL_HOST", "build/dev/tools/zel-host/zel-host")
UNIT_SIM = os.environ.get("ZEL_UNIT_SIM", "build/dev/tools/unit-sim/unit-sim")
OUTDOOR = "室外温度"  # 30003, input address 2, tenths


class Host:
    """zel-host on the unit's pty with its history in `folder`; its standard error kept."""

    def __init__(self, pty, folder, *extra):
        self.lines, self.lock = [], threading.Lock()
        self.proc = JsonLines([HOST, *LOCK_DIR, "--port", pty, "--baud", "115200", "--timeout-ms", "100", "--retries", "0",
                               "--interval", "0.1", "--quiet", "--history", folder, "--history-commit", "0.2",
                               "--http", "127.0.0.1:0", "--http-writes", *extra],
                              unasked="none", stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.url = wait_for(lambda: self.grep(r"page at (http://\S+/)"), 20, "the page's address")

    def _read(self):
        for line in self.proc.process.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def grep(self, pattern):
        with self.lock:
            for line in self.lines:
                match = re.search(pattern, line)
                if match:
                    return match.group(1) if match.groups() else line
        return None

    def get(self, path, **arguments):
        query = urllib.parse.urlencode(arguments, doseq=True)
        with urllib.request.urlopen(self.url + path + "?" + query, timeout=10) as response:
            body = response.read().decode("utf-8")
            return json.loads(body) if arguments.get("format") != "csv" else body

    def points(self, signal=OUTDOOR, unit=1, since=0):
        return self.get("api/history", signal=signal, unit=unit, **{"from": since})["series"][0]["points"]

    def events(self, since=0, unit=1):
        return self.get("api/events", unit=unit, **{"from": since})["events"]

    def kinds(self, since=0):
        return [e["kind"] for e in self.events(since)]

    def post(self, body):
        request = urllib.request.Request(self.url + "api/control", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def _closed(self):
        self.reader.join(timeout=5)
        self.proc.process.stderr.close()

    def quit(self):
        self.proc.end()
        self._closed()

    def kill(self):
        self.proc.process.send_signal(signal.SIGKILL)
        self.proc.process.wait()
        self.proc.end()
        self._closed()


class Unit(unittest.TestCase):
    """A simulated unit on its pty, frozen at 25.3 °C outside; a history folder per test."""

    def setUp(self):
        self.sim = JsonLines([UNIT_SIM, "--baud", "115200", "--freeze"], unasked="none")
        self.pty = self.sim.next_answer()["pty"]
        self.assertEqual(self.sim.ask("set 1 input 2 253"), {"ok": True})
        self.folder = tempfile.mkdtemp(prefix="zel-history-")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            if host.proc.process.poll() is None:
                host.kill()
        self.sim.end()
        shutil.rmtree(self.folder, ignore_errors=True)

    def host(self, folder=None, *extra):
        host = Host(self.pty, folder or self.folder, *extra)
        self.hosts.append(host)
        return host


class KeptAcrossStopsAndKills(Unit):
    def test_values_and_events_after_a_restart(self):
        host = self.host()
        wait_for(lambda: len(host.points()) >= 5, 10, "five rounds kept")
        self.assertEqual(self.sim.ask("alarms on"), {"ok": True})
        raised = wait_for(lambda: [e for e in host.events() if e["kind"] == "alarm-raised"], 10, "alarms raised")
        self.assertIn({"signal": "模块X-风机1故障", "register": "10002"},
                      [{"signal": e["signal"], "register": e["register"]} for e in raised])
        # A write from standard input, one from the page that the plug-in refuses.
        answer = host.proc.ask('control 310 text {"signal_id":"ZEL_AO_40007","SetValue":"23.5"}')
        self.assertEqual(answer["outcome"], 1, answer)
        refused = host.post({"unit": 1, "relay": "ZEL_DO_00017_1"})
        self.assertFalse(refused["ok"], refused)
        # The unit silent for a while, then answering again.
        self.assertEqual(self.sim.ask("fault none 1"), {"ok": True})
        wait_for(lambda: "unit-not-answering" in host.kinds(), 10, "not answering")
        stats = lambda: host.get("api/stats")["units"][0]
        wait_for(lambda: stats()["lastGoodRoundAgeMs"] > stats()["staleAfterMs"], 10, "the data stale")
        self.assertEqual(self.sim.ask("fault none 0"), {"ok": True})
        wait_for(lambda: "unit-answering" in host.kinds(), 10, "answering again")
        events = {e["kind"]: e for e in host.events()}
        self.assertRegex(events["write"]["text"],
                         r'^from standard input: control 310 text \{"signal_id":"ZEL_AO_40007".*: confirmed$')
        self.assertRegex(events["refusal"]["text"], r"^from the page: control 320 text ZEL_DO_00017_1: refused: .*manual mode")
        self.assertRegex(events["unit-not-answering"]["text"], r"no answer")
        before = host.points()
        self.assertTrue(all(p[1] == 25.299999237060547 for p in before if p[1] is not None), before[:5])
        host.quit()

        again = self.host()
        wait_for(lambda: again.kinds().count("started") == 2, 10, "started again")
        # Every point of the first run, as it was; the silence of the outage a gap.
        self.assertEqual(again.points()[:len(before)], before)
        self.assertIn(None, [p[1] for p in before])
        kinds = again.kinds()
        self.assertEqual([k for k in kinds if k in ("started", "stopped")], ["started", "stopped", "started"], again.events())
        self.assertEqual(kinds.count("alarm-raised"), len(raised))  # not raised again by the restart

    def test_a_kill_at_any_moment_loses_nothing_committed(self):
        rng = random.Random(7)
        seen = []
        for kill in range(4):
            host = self.host()
            if seen:
                # What the API showed before the kill was committed: all of it is here.
                self.assertEqual(host.points()[:len(seen)], seen, "kill %d" % kill)
            self.assertIsNone(host.grep("moved aside"), "kill %d" % kill)
            wait_for(lambda: len(host.points()) > len(seen) + 2, 10, "rounds kept")
            seen = host.points()
            time.sleep(rng.uniform(0, 0.4))  # wherever the writer is
            host.kill()


class DeviceServer:
    """socat between TCP on loopback and the unit's pty, as a serial device server; port 0:
    the kernel picks one."""

    def __init__(self, pty, port=0):
        self.process = subprocess.Popen(["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                         "FILE:%s,rawer" % pty], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.port = None
        for line in self.process.stderr:
            match = re.search(r"listening on AF=2 127\.0\.0\.1:(\d+)", line)
            if match:
                self.port = int(match.group(1))
                break
        threading.Thread(target=lambda: [None for _ in self.process.stderr], daemon=True).start()

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stderr.close()


@unittest.skipUnless(shutil.which("socat"), "socat makes the device server")
class LineLostAndBack(Unit):
    def test_the_line_lost_and_back_are_events_of_its_unit(self):
        server = DeviceServer(self.pty)
        try:
            host = Host("tcp://127.0.0.1:%d" % server.port, self.folder)
            self.hosts.append(host)
            wait_for(lambda: len(host.points()) >= 3, 10, "rounds kept")
            server.end()
            lost = wait_for(lambda: [e for e in host.events() if e["kind"] == "line-lost"], 10, "the line lost")
            self.assertRegex(lost[0]["text"], r"^port tcp://127\.0\.0\.1:\d+ lost: ")
            self.assertEqual(lost[0]["dataId"], 1)
            server = DeviceServer(self.pty, server.port)
            back = wait_for(lambda: [e for e in host.events() if e["kind"] == "line-back"], 20, "the line back")
            self.assertRegex(back[0]["text"], r"open again after \d+ attempts?")
            kept = len(host.points())
            wait_for(lambda: len(host.points()) > kept, 10, "rounds again")
            self.assertNotIn("unit-not-answering", host.kinds())  # the line's fault, not the unit's
        finally:
            server.end()


class DamagedDatabase(Unit):
    """A database of zel-host's own that a crash, a power cut or a bad card damaged: an SQLite
    file still, or NUL bytes where the disk wrote nothing (a file that is neither is somebody
    else's, and refused: written_files_test)."""

    SQLITE_HEADER = 100  # the file header on the first page, which names the file SQLite's

    def test_it_is_moved_aside_and_a_new_one_begun(self):
        path = os.path.join(self.folder, "history.db")
        self.host().quit()  # makes a database of its own
        with open(path, "rb") as made:
            sound = made.read()
        damages = [
            ("its pages garbled", sound[:self.SQLITE_HEADER] + os.urandom(len(sound) - self.SQLITE_HEADER)),
            ("cut short in its first page", sound[:self.SQLITE_HEADER] + os.urandom(1000)),
            # What a power cut leaves of pages the disk never got to write.
            ("its first page never written", bytes(4096) + sound[4096:]),
        ]
        for name, damaged in damages:
            with self.subTest(name):
                for left in os.listdir(self.folder):
                    os.remove(os.path.join(self.folder, left))
                with open(path, "wb") as file:
                    file.write(damaged)
                host = self.host()
                line = host.grep(r"(history \S+ moved aside to \S+\.damaged-\S+: .*; a new one begun)")
                self.assertIsNotNone(line, host.lines)
                aside = [entry for entry in os.listdir(self.folder) if entry.startswith("history.db.damaged-")]
                self.assertEqual(len(aside), 1, os.listdir(self.folder))
                with open(os.path.join(self.folder, aside[0]), "rb") as kept:
                    self.assertEqual(kept.read(), damaged)  # its bytes intact
                wait_for(lambda: len(host.points()) >= 3, 10, "rounds kept in the new database")
                host.quit()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "a small file system of its own needs root")
class FullDisk(Unit):
    """The history on a tmpfs of 640 KiB: a real ENOSPC, and room made again by removing a
    file, as on a unit's card."""

    def setUp(self):
        super().setUp()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=640k", "tmpfs", self.folder], check=True)

    def tearDown(self):
        super().tearDown()  # ends zel-host before the file system goes
        subprocess.run(["umount", self.folder], check=False)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_full_disk_stops_the_history_polling_goes_on_and_it_resumes(self):
        host = self.host()
        wait_for(lambda: len(host.points()) >= 3, 10, "rounds kept")
        filler = os.path.join(self.folder, "filler")
        try:
            with open(filler, "wb", buffering=0) as f:
                while True:
                    f.write(b"\0" * 4096)
        except OSError:
            pass  # the disk is full
        stopped = wait_for(lambda: host.grep(r"(history stopped: no room .*; polling goes on.*)"), 20, "no room told")
        rounds = lambda: host.get("api/stats")["units"][0]["counters"]["roundsCompleted"]
        polled = rounds()
        wait_for(lambda: rounds() >= polled + 5, 10, "rounds while the disk is full")
        self.assertEqual(sum(1 for line in host.lines if "history stopped" in line), 1)
        kept = len(host.points())
        os.remove(filler)
        resumed = wait_for(lambda: host.grep(r"(history resumed after .*)"), 10, "resumed")
        self.assertRegex(resumed, r"\d+ rounds were not kept while there was no room")
        wait_for(lambda: len(host.points()) > kept + 2, 10, "rounds kept again")
        self.assertIn(None, [p[1] for p in host.points()[kept - 1:]])  # the rounds not kept are a gap


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


RECORD = 411
OUTDOOR_OFFSET = 4 + 31 + 53 + 8 + 4 + 18 + 28  # ir30003 begins the input registers: 30003 is its first


def outdoor_tenths(ms):
    """The outdoor temperature written into the generated history: 0.0..9.9 °C over each 100 s."""
    return (ms // 1000) % 100


def rounds_blob(times):
    """The documented rounds blob of one minute's records, each 0 but its outdoor temperature."""
    planes = bytearray(RECORD * len(times))
    for p in (OUTDOOR_OFFSET, OUTDOOR_OFFSET + 1):
        before = 0
        for i, t in enumerate(times):
            byte = (outdoor_tenths(t) >> (8 * (p - OUTDOOR_OFFSET))) & 0xFF
            planes[p * len(times) + i] = byte ^ before
            before = byte
    deltas = b"".join(varint(b - a) for a, b in zip(times, times[1:]))
    return zlib.compress(bytes([1]) + varint(RECORD) + varint(len(times)) + deltas + bytes(planes))


def minute_blob(signals, column, mean):
    minimum = [0.0] * signals
    maximum = [0.0] * signals
    means = [0.0] * signals
    minimum[column], maximum[column], means[column] = 0.0, 9.9, mean

    def bits(values):
        return [struct.unpack("<Q", struct.pack("<d", v))[0] for v in values]

    lo = bits(minimum)
    return zlib.compress(bytes([1]) + varint(signals) + struct.pack("<%dQ" % signals, *lo) +
                         struct.pack("<%dQ" % signals, *[a ^ b for a, b in zip(bits(maximum), lo)]) +
                         struct.pack("<%dQ" % signals, *[a ^ b for a, b in zip(bits(means), lo)]))


class BoundedAnswers(Unit):
    """A day of rounds and a week of minutes of unit 2, and 6000 of its events, written
    into the schema zel-host made; read back through zel-host."""

    UNIT = 2

    def test_a_day_and_a_week_fit_one_answer(self):
        self.host().quit()  # makes the schema
        db = sqlite3.connect(os.path.join(self.folder, "history.db"))
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 1)
        column, = db.execute("SELECT id FROM signals WHERE name = ?", (OUTDOOR,)).fetchone()
        signals, = db.execute("SELECT count(*) FROM signals").fetchone()
        now = int(time.time()) * 1000
        day_start = (now - 86400 * 1000) // 60000 * 60000
        for minute in range(day_start, now - 60000, 60000):
            times = list(range(minute, minute + 60000, 1000))
            db.execute("INSERT INTO rounds VALUES (?, ?, ?, ?, ?, 0, ?)",
                       (self.UNIT, times[0], times[-1], len(times), 3000, rounds_blob(times)))
        week_start = day_start - 6 * 86400 * 1000
        db.executemany("INSERT INTO minutes VALUES (?, ?, ?, ?)",
                       ((self.UNIT, m // 60000, 60, minute_blob(signals, column, (m // 60000) % 50 / 10))
                        for m in range(week_start, day_start, 60000)))
        db.executemany("INSERT INTO events(time_ms, unit, kind, signal, reference, text) VALUES (?, ?, ?, '', '', ?)",
                       ((day_start + i * 1000, self.UNIT, "write", "write %d" % i) for i in range(6000)))
        db.commit()
        db.close()

        host = self.host()
        ask = lambda since, **more: host.get("api/history", signal=OUTDOOR, unit=self.UNIT,
                                             **{"from": since / 1000, "to": now / 1000}, **more)
        day = ask(day_start)["series"][0]
        self.assertEqual(day["resolution"], "round")
        self.assertLessEqual(len(day["points"]), 20000)
        self.assertGreater(len(day["points"]), 10000)
        step = day["step"]
        self.assertGreaterEqual(step * len(day["points"]), 86000)
        # Each bucket the mean of its rounds' values.
        t, value = day["points"][len(day["points"]) // 2]
        first = int(t * 1000)
        expected = [outdoor_tenths(ms) for ms in range(first, first + int(step * 1000), 1000)]
        self.assertAlmostEqual(value, sum(struct.unpack("f", struct.pack("f", v / 10))[0] for v in expected) / len(expected))

        week = ask(week_start)["series"][0]
        self.assertEqual(week["resolution"], "minute")
        self.assertLessEqual(len(week["points"]), 20000)
        self.assertEqual(week["step"] % 60, 0)
        # Signals of several units and kinds: the points of all together within the bound.
        many = host.get("api/history", signal=[OUTDOOR, "开关机", "室内温度", "模块X-风机1故障"], unit=[1, 2],
                        **{"from": week_start / 1000})
        self.assertEqual(len(many["series"]), 8)
        self.assertLessEqual(sum(len(s["points"]) for s in many["series"]), 20000)
        table = ask(day_start, format="csv").splitlines()
        self.assertEqual(table[0], "time,utc,dataId,signal,register,unit,value")
        self.assertEqual(len(table) - 1, len(day["points"]))

        events = host.get("api/events", unit=self.UNIT, **{"from": day_start / 1000})
        self.assertTrue(events["truncated"])
        self.assertEqual(len(events["events"]), 5000)
        writes = [e["text"] for e in events["events"] if e["kind"] == "write"]
        self.assertEqual(writes[-1], "write 5999")  # the latest ones, in time order

        # --export: the day as CSV, one row per round, without a running page.
        host.quit()
        export = subprocess.run([HOST, "--history", self.folder, "--export", str((now - 3600000) // 1000),
                                 str(now // 1000)], capture_output=True, text=True, timeout=60)
        self.assertEqual(export.returncode, 0, export.stderr)
        rows = list(csv.reader(io.StringIO(export.stdout)))
        header = rows[0]
        self.assertEqual(header[:4], ["time", "utc", "dataId", "rounds"])
        self.assertEqual(len(header), 4 + signals)
        ours = [r for r in rows[1:] if r[2] == str(self.UNIT)]
        self.assertGreater(len(ours), 3500)
        at = header.index(OUTDOOR)
        for row in ours[:100]:
            ms = round(float(row[0]) * 1000)
            self.assertEqual(float(row[at]), struct.unpack("f", struct.pack("f", outdoor_tenths(ms) / 10))[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
