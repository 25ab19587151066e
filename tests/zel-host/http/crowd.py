"""Crowds and hostile clients of zel-host's web server, for its test (tests/zel-host/http/crowd_test.py)
and its benchmark (bench/http_crowd.py): zel-host with a simulated unit polling, each crowd
a set of sockets on threads of its own, and the figures of a window of rounds beside them.

Each crowd comes from two loopback addresses of its own (127.N.0.2 and 127.N.0.3), as it
would from other machines: the server's per-client limit holds it, not the probe (127.0.0.1)
nor the next crowd."""
import http.client
import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser"))
from page_support import LOCK_DIR, JsonLines  # noqa: E402

MiB = 1 << 20
# The 32-bit ARM address space, as the hostile clients meet it.
ADDRESS_SPACE = 3 << 30
TICK = os.sysconf("SC_CLK_TCK")
PAGE_SIZE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


class Runner:
    """zel-host --simulate --http, rounds every `interval` seconds, under `prlimit --as`
    where `address_space` is given; ended by its id."""

    def __init__(self, host, interval=0.1, address_space=None, options=()):
        argv = [host, *LOCK_DIR, "--simulate", "--interval", str(interval), "--quiet", "--http", "127.0.0.1:0", *options]
        if address_space:
            argv = ["prlimit", "--as=%d" % address_space, "--"] + argv  # prlimit execs: the same process id
        self.host = JsonLines(argv, unasked="none", stderr=subprocess.PIPE)
        self.pid = self.host.process.pid
        self.port = None
        notes = queue.Queue()
        threading.Thread(target=lambda: [notes.put(line) for line in self.host.process.stderr], daemon=True).start()
        deadline = time.monotonic() + 20
        while self.port is None and time.monotonic() < deadline:
            try:
                match = re.search(r"page at http://127\.0\.0\.1:(\d+)/", notes.get(timeout=1))
            except queue.Empty:
                continue
            if match:
                self.port = int(match.group(1))
        if self.port is None:
            self.end()
            raise RuntimeError("zel-host named no page address")

    def alive(self):
        return self.host.process.poll() is None

    def rounds(self):
        return self.host.ask("stats")["units"][0]["counters"]["roundsCompleted"]

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime

    def rss_kib(self):
        with open("/proc/%d/statm" % self.pid) as statm:
            return int(statm.read().split()[1]) * PAGE_SIZE_KIB

    def end(self):
        self.host.end()


def probe(port, path, deadline=1.0):
    """One GET from the probe's own address on a connection of its own: seconds to its
    whole answer, or None when it failed or took past the deadline."""
    start = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=deadline)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            return None
    except OSError:
        return None
    finally:
        connection.close()
    took = time.monotonic() - start
    return took if took <= deadline else None


def round_edge(runner, timeout=10):
    """The moment a round ends, as near as 5 ms: the rounds then, and the time."""
    before = runner.rounds()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now, at = runner.rounds(), time.monotonic()
        if now != before:
            return now, at
        time.sleep(0.005)
    raise RuntimeError("no round ended within %d s" % timeout)


def measure(runner, seconds, pace=0.1):
    """A window of rounds, from the end of one to the end of another `seconds` later or
    more, with GET /metrics and GET / probed all along: rounds per second, the runner's
    CPU per round, its largest resident memory, each probe's worst latency (None: one
    failed)."""
    worst = {"/metrics": 0.0, "/": 0.0}
    latencies = {path: [] for path in worst}
    rss = runner.rss_kib()
    round0, start = round_edge(runner)
    cpu0 = runner.cpu_seconds()
    while time.monotonic() - start < seconds:
        for path in worst:
            took = probe(runner.port, path)
            latencies[path].append(took)
            worst[path] = None if took is None or worst[path] is None else max(worst[path], took)
        rss = max(rss, runner.rss_kib())
        time.sleep(pace)  # the probes' pace, not a wait for anything
    round1, end = round_edge(runner)
    cpu1 = runner.cpu_seconds()
    rounds = round1 - round0
    return {"rate": rounds / (end - start), "cpu_ms_per_round": (cpu1 - cpu0) / rounds * 1000.0,
            "rss_kib": rss, "worst": worst, "latencies": latencies, "rounds": rounds, "seconds": end - start}


class Crowd:
    """`count` clients, each `client(crowd, index)` on a thread of its own until stop()."""

    def __init__(self, name, count, client, port, network):
        self.name, self.count, self.client, self.port = name, count, client, port
        self.sources = ("127.%d.0.2" % network, "127.%d.0.3" % network)
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.sockets = []
        self.results = []  # what each client reports, in any order
        self.threads = [threading.Thread(target=self._run, args=(i,), daemon=True) for i in range(count)]

    def _run(self, index):
        try:
            result = self.client(self, index)
        except OSError as error:
            result = ("error", repr(error))
        with self.lock:
            self.results.append(result)

    def connect(self, index, timeout=10):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout,
                                        source_address=(self.sources[index % 2], 0))
        with self.lock:
            self.sockets.append(sock)
        return sock

    def finished(self):
        with self.lock:
            return len(self.results) == self.count

    def start(self):
        for thread in self.threads:
            thread.start()
        return self

    def stop(self, timeout=15):
        self.stopping.set()
        with self.lock:
            for sock in self.sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        deadline = time.monotonic() + timeout
        for thread in self.threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        return self.results


def head(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path, extra)).encode()


def idle(crowd, index):
    """Connects and says nothing: closed by the server's deadline, or held to the end."""
    sock = crowd.connect(index)
    opened = time.monotonic()
    sock.settimeout(None)
    try:
        closed = sock.recv(1) == b""
    except OSError:
        closed = True
    return ("idle", time.monotonic() - opened if closed and not crowd.stopping.is_set() else None)


def events(crowd, index):
    """A live-update stream; every other one is never read (its socket buffers fill)."""
    sock = crowd.connect(index)
    sock.sendall(head("/api/events"))
    received = b""
    if index % 2:
        crowd.stopping.wait()
        return ("events", "unread")
    sock.settimeout(1)
    while not crowd.stopping.is_set():
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        received += data[:4096] if len(received) < 4096 else b""
    status = received.split(b"\r\n", 1)[0].decode("latin-1")
    return ("events", status)


def slowloris(crowd, index, every=2.0):
    """A request's head one byte every `every` seconds: the seconds until the server cut it
    off (None: it did not, by the crowd's end)."""
    sock = crowd.connect(index)
    opened = time.monotonic()
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    while not crowd.stopping.wait(every):
        try:
            sock.sendall(b"X")
            sock.settimeout(0.01)
            if sock.recv(1) == b"":
                return ("slowloris", time.monotonic() - opened)
        except socket.timeout:
            continue
        except OSError:
            return ("slowloris", time.monotonic() - opened)
    return ("slowloris", None)


SCRAPES_EACH = 250


def scraper(crowd, index):
    """GET /metrics, one after the other on one connection, until the end and at least
    SCRAPES_EACH times: how many came 200."""
    connection = http.client.HTTPConnection("127.0.0.1", crowd.port, timeout=10,
                                            source_address=(crowd.sources[index % 2], 0))
    answered = 0
    try:
        requests = 0
        while not crowd.stopping.is_set() or requests < SCRAPES_EACH:
            requests += 1
            connection.request("GET", "/metrics")
            response = connection.getresponse()
            response.read()
            if response.status == 200:
                answered += 1
    except (OSError, http.client.HTTPException):
        pass
    finally:
        connection.close()
    return ("scrapes", answered)


def _send_until_refused(sock, head_bytes, piece, total):
    """The head, then `piece` over and over up to `total` bytes or until the server stops
    taking them; the bytes it took."""
    sent = 0
    try:
        sock.sendall(head_bytes)
        while sent < total:
            sock.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    return sent


def _answer(sock, limit=4 * MiB):
    """The answer's bytes up to `limit` (and how many came in all)."""
    sock.settimeout(10)
    data, size = b"", 0
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            size += len(chunk)
            if len(data) < limit:
                data += chunk
    except OSError:
        pass
    return data, size


HEADER_LINE = b"X-Filler: x\r\n"
CHUNK = b"%x\r\n" % 65536 + b"a" * 65536 + b"\r\n"
MANY_RANGES = "bytes=" + ",".join(["0-"] * 2700)


def hostile(crowd, index):
    """One of three hostile requests, over and over until the end: 64 MiB of header lines,
    a 64 MiB chunked write body, a Range of 2,700 parts. Each outcome: (kind, status line,
    bytes the server took before it answered or closed, bytes of its answer)."""
    kind = ("headers", "chunked", "ranges")[index % 3]
    outcomes = []
    while not crowd.stopping.is_set():
        try:
            outcomes.append(_hostile_request(crowd, index, kind))
        except OSError as error:
            if not crowd.stopping.is_set():
                outcomes.append((kind, repr(error), 0, 0))
    return ("hostile", outcomes)


def _hostile_request(crowd, index, kind):
    sock = crowd.connect(index)
    try:
        if kind == "headers":
            taken = _send_until_refused(sock, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", HEADER_LINE * 5000, 64 * MiB)
        elif kind == "chunked":
            taken = _send_until_refused(sock, b"POST /api/control HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                                        CHUNK, 64 * MiB)
        else:
            taken = _send_until_refused(sock, head("/app.js", "Range: %s\r\nConnection: close\r\n" % MANY_RANGES),
                                        b"", 0)
        data, size = _answer(sock)
        return (kind, data.split(b"\r\n", 1)[0].decode("latin-1"), taken, size)
    finally:
        with crowd.lock:
            if sock in crowd.sockets:
                crowd.sockets.remove(sock)
        sock.close()
