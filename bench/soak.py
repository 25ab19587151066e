#!/usr/bin/python3
"""Memory over a long run: zel-host with three units on two lines (5 % line faults),
/metrics scraped and the page's live updates (/api/events) read all along. Every sample
the runner's resident size (VmRSS, with its anonymous and file parts) and the rounds so
far; at the end both at the start, after the warm-up and at the end, their growth after
the warm-up per hour and per thousand rounds, and the slope of a linear fit.

    bench/soak.py [--build build/dev] [--minutes 20] [--warmup 3] [--interval 0.001] [--wrap 'heaptrack -o FILE']
                  [--baud 19200] [--timeout-ms 200] [--scrape-every 1] [--no-pace]
                  [--history] [--history-commit S] [--smaps FILE] [--sample-every 60]
    bench/soak.py --week [--minutes 60] [--build DIR] [--history] [--smaps FILE]
                  [--lines N] [--scrapers K] [--scrape-factor F] [--until rounds|scrapes]
    bench/soak.py [--week] [--warmup M] --report FILE       (the by-mapping report of a --smaps file)

The standard soak: unit-sim paced at the line's baud rate, rounds back to back, a scrape
of /metrics every second. A faster line, a shorter timeout and more scrapes a second put
hours of the load into a shorter run (the rounds, scrapes and live updates it counts say
how many hours' worth).

--week is the accelerated week. A week in the field (FIELD below): each of the three units
polled once a second, /metrics scraped once a second, the page open receiving each round's
live update and, with --history, showing the first unit's panel: its four plots and its
events of the last hour asked again every 10 seconds, as the page does for the hour it
shows (the hour of the field: the span of the run that holds an hour's rounds). So a field second is three unit rounds, and the
run's clock is its rounds: unit-sim answers at once (no pacing) at 115200 baud, rounds go
back to back as fast as the lines take them, and the scrapes and plot requests follow the
rounds in the field's proportion (a scrape per three unit rounds, the plots per thirty).
The slope is fitted over field hours (unit rounds / 3 / 3600) after the warm-up; the report
says how much of a week the run covered, and nothing is extrapolated past it.

Three units on two lines make about 39 unit rounds a second, 13 times the field's pace: a
week would take 13 hours. A whole week fits an hour in two runs side by side, each the
week of one load, the other loads beside it at a part of theirs:
- the rounds and live updates: --lines 24 (24 units, each on a line of its own, so that 24
  lines take their rounds at once: about 480 unit rounds a second) --scrapers 3 --until rounds;
- the scrapes and the panel's refreshes: --scrapers 4 --scrape-factor 20 --until scrapes
  (the standard three units, scraped 20 times the field's proportion to their rounds).
--scrapers K scrapes from K processes of their own over kept connections (the loop alone,
one request at a time, makes about 7 a second), and the panel's refreshes then come from a
thread of their own. The field's clock is then the load ahead of the field's proportion:
the rounds (unit rounds / 3) or the scrapes (one a field second), whichever is further.
--until ends the run when that load has made its week (the scrapes: with the panel's
refreshes), or at --minutes.

--smaps FILE writes, every sample, one JSON line of the runner's resident memory by kind of
mapping (/proc/PID/smaps): [heap], malloc's other arenas, thread stacks, other anonymous
mappings, the history's files (the database, -wal, -shm), each library's code and data;
at the end, the kinds that moved and the slope of each. Adjacent anonymous mappings of the
same access the kernel shows as one, so a block mapped apart next to an arena counts with it.
"""
import argparse
import json
import multiprocessing
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

# The field's load of one week, which --week runs accelerated.
FIELD = {
    "seconds": 7 * 24 * 3600,
    "units": 3,                 # each polled once a second
    "scrapes_per_second": 1,    # /metrics
    "plots_every_seconds": 10,  # the page's hour of history asked again (with --history)
}
UNIT_ROUNDS_PER_FIELD_SECOND = FIELD["units"]


def field_seconds_of(rounds_so_far, scrapes_so_far):
    """The field's seconds a run has made: of its rounds, or of its scrapes when those are
    ahead (a run that scrapes faster than the field's proportion)."""
    return max(rounds_so_far / UNIT_ROUNDS_PER_FIELD_SECOND, scrapes_so_far / FIELD["scrapes_per_second"])


def scraper(hostport, due, made, stop):
    """Scrapes /metrics over one kept connection while the scrapes due are ahead of those made."""
    import http.client
    connection = http.client.HTTPConnection(hostport, timeout=30)
    while not stop.value:
        if made.value < due.value:
            with made.get_lock():
                made.value += 1
            try:
                connection.request("GET", "/metrics")
                connection.getresponse().read()
            except (OSError, http.client.HTTPException):
                connection.close()
                connection = http.client.HTTPConnection(hostport, timeout=30)
        else:
            time.sleep(0.002)


def runner_pid(pid):
    """The runner: the process itself, or behind a --wrap command the youngest process below it."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            below = children.read().split()
        if below:
            return runner_pid(int(below[-1]))
    except OSError:
        pass
    return pid


def memory_kb(pid):
    """VmRSS, RssAnon (the heap, stacks, arenas) and RssFile (code and data of the program
    and its libraries, paged in as their paths are first taken) of the runner."""
    pid = runner_pid(pid)
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key = line.split(":")[0]
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                figures[key] = int(line.split()[1])
    return figures["VmRSS"], figures["RssAnon"], figures["RssFile"] + figures.get("RssShmem", 0)


def cpu_seconds(pid):
    """The runner's user and system time so far."""
    with open("/proc/%d/stat" % runner_pid(pid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# malloc's arenas other than the main one ([heap]) are reserved 64 MiB apart (HEAP_MAX_SIZE
# of 64-bit glibc; 1 MiB on 32-bit ARM), the part in use read-write, the rest ---p.
ARENA_ALIGN = 64 * 1024 * 1024 if sys.maxsize > 2 ** 32 else 1024 * 1024


def smaps_kb(pid):
    """The resident kB of the runner by kind of mapping, and its threads."""
    pid = runner_pid(pid)
    kinds = {}
    entries = []
    with open("/proc/%d/smaps" % pid) as smaps:
        current = None
        for line in smaps:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$", line)
            if head:
                current = {"start": int(head.group(1), 16), "end": int(head.group(2), 16), "perms": head.group(3),
                           "path": head.group(4).strip(), "Rss": 0, "Anonymous": 0}
                entries.append(current)
            elif current is not None:
                field = line.split(":")[0]
                if field in ("Rss", "Anonymous"):
                    current[field] = int(line.split()[1])
    stack_kb = thread_stack_kb(pid)
    for index, entry in enumerate(entries):
        path = entry["path"]
        size_kb = (entry["end"] - entry["start"]) // 1024
        if path == "[heap]":
            kind = "heap (main arena)"
        elif path == "[stack]":
            kind = "main stack"
        elif path.startswith("["):
            kind = "kernel " + path
        elif path == "":
            below = entries[index - 1] if index > 0 else None
            guarded = below is not None and below["perms"].startswith("---") and below["end"] == entry["start"]
            if entry["perms"].startswith("---"):
                kind = "reserved"
            elif entry["start"] % ARENA_ALIGN == 0:
                kind = "malloc arenas"
            elif guarded and size_kb + (below["end"] - below["start"]) // 1024 in stack_kb:
                kind = "thread stacks"
            else:
                kind = "other anonymous"
        else:
            # A file replaced on disk while it is mapped is named "(deleted)".
            name = os.path.basename(re.sub(r" \(deleted\)$", "", path))
            if name.startswith("history.db"):
                kind = "file " + name
            else:
                kind = "lib " + re.sub(r"\.so[.\d]*$", ".so", name) + (" data" if "w" in entry["perms"] else " code")
        kinds[kind] = kinds.get(kind, 0) + entry["Rss"]
    kinds["threads"] = len(os.listdir("/proc/%d/task" % pid))
    return kinds


def thread_stack_kb(pid):
    """The sizes (kB, guard included) a thread's stack mapping may have: the default
    (RLIMIT_STACK, as glibc takes it) and any the runner sets for its own threads."""
    sizes = {8192, 8196}
    try:
        with open("/proc/%d/limits" % pid) as limits:
            for line in limits:
                if line.startswith("Max stack size"):
                    value = line.split()[3]
                    if value.isdigit():
                        sizes |= {int(value) // 1024, int(value) // 1024 + 4}
    except OSError:
        pass
    return sizes


def start_sim(unit_sim, slaves, seed, baud, pace):
    # 5 % of the answers faulty: silent, bad CRC, cut short.
    argv = [unit_sim, "--baud", str(baud), "--no-stdin", "--seed", str(seed),
            "--fault", "none=0.02", "--fault", "crc=0.02", "--fault", "truncated=0.01"]
    if pace:
        argv.append("--pace")
    for slave in slaves:
        argv += ["--slave", str(slave)]
    sim = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = sim.stderr.readline()
    match = re.search(r"on (/dev/pts/\d+)", line)
    if not match:
        raise RuntimeError("unit-sim named no port: " + line)
    threading.Thread(target=lambda: [None for _ in sim.stderr], daemon=True).start()
    return sim, match.group(1)


def rounds(metrics):
    return sum(float(v) for v in re.findall(r"^zel_rounds_(?:completed|abandoned)_total\{[^}]*\} (\S+)$", metrics, re.M))


def fit_slope(xs, ys):
    """Least squares slope of ys over xs."""
    n = len(xs)
    if n < 2:
        return float("nan")
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx > 0 else float("nan")


def smaps_report(records, warmup, week, label=""):
    """Each kind of mapping's resident kB after the warm-up, at the end, and its slope (per
    field hour in the accelerated week, else per hour) over the samples after the warm-up."""
    after = [r for r in records if r["minutes"] >= warmup - 1e-9]
    if len(after) < 3:
        return
    xs = [field_seconds_of(r["rounds"], r.get("scrapes", 0)) / 3600 if week else r["minutes"] / 60 for r in after]
    kinds = sorted({k for r in after for k in r if k not in ("minutes", "rounds", "scrapes", "rss", "anon", "threads")})
    rows = []
    for kind in kinds:
        ys = [r.get(kind, 0) for r in after]
        if max(ys) == 0:
            continue
        rows.append((fit_slope(xs, ys), kind, ys[0], ys[-1], min(ys), max(ys)))
    rows.sort(key=lambda row: -abs(row[0]))
    unit = "field hour" if week else "hour"
    print("%ssmaps: resident kB by mapping after the warm-up, at the end, least and most, slope per %s (threads %d)" %
          (label, unit, after[-1].get("threads", 0)))
    for slope, kind, first, last, least, most in rows:
        if first == last and least == most:
            continue
        print("%ssmaps:   %-28s %7d %7d %7d %7d  %+8.1f" % (label, kind, first, last, least, most, slope))


def get(url):
    with urllib.request.urlopen(url) as answer:
        return answer.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--minutes", type=float, default=None, help="wall-clock minutes (20; --week: 60)")
    parser.add_argument("--warmup", type=float, default=None, help="minutes before the warm-up figure (3; --week: 5)")
    parser.add_argument("--wrap", default="", help="a command in front of zel-host, e.g. 'heaptrack -o FILE'")
    parser.add_argument("--interval", type=float, default=0.001, help="seconds; 0.001: rounds back to back")
    parser.add_argument("--baud", type=int, default=None, help="19200; --week: 115200")
    parser.add_argument("--timeout-ms", type=int, default=None, help="200; --week: 50")
    parser.add_argument("--scrape-every", type=float, default=1.0, help="seconds between two scrapes of /metrics")
    parser.add_argument("--no-pace", action="store_true", help="unit-sim answers at once")
    parser.add_argument("--history", action="store_true", help="zel-host --history in the run's folder")
    parser.add_argument("--history-commit", type=float, default=None, help="seconds (zel-host's default; --week: 1)")
    parser.add_argument("--smaps", default="", help="a file for the resident memory by mapping, a JSON line a sample")
    parser.add_argument("--sample-every", type=float, default=None, help="seconds (60; --week: 30)")
    parser.add_argument("--week", action="store_true", help="the accelerated week: see the heading")
    parser.add_argument("--label", default="", help="a name for the run in its lines")
    parser.add_argument("--report", default="", help="only the by-mapping report of an earlier run's --smaps file")
    parser.add_argument("--lines", type=int, default=0, help="N units, each on a line of its own (0: three on two lines)")
    parser.add_argument("--scrapers", type=int, default=0, help="K processes scraping beside the loop (--week)")
    parser.add_argument("--scrape-factor", type=float, default=1.0,
                        help="--week: scrapes and panel refreshes F times the field's proportion to the rounds")
    parser.add_argument("--until", choices=("rounds", "scrapes"), default="",
                        help="--week: end when this load has made a week")
    args = parser.parse_args()
    week = args.week
    minutes = args.minutes if args.minutes is not None else (60 if week else 20)
    warmup = args.warmup if args.warmup is not None else (5 if week else 3)
    if args.report:
        with open(args.report) as f:
            smaps_report([json.loads(line) for line in f], warmup, week, (args.label + ": ") if args.label else "")
        return
    baud = args.baud or (115200 if week else 19200)
    timeout_ms = args.timeout_ms or (50 if week else 200)
    sample_every = args.sample_every or (30 if week else 60)
    pace = not (args.no_pace or week)
    commit = args.history_commit if args.history_commit is not None else (1 if week else None)
    label = (args.label + ": ") if args.label else ""
    build = os.path.abspath(args.build)
    sims, host, smaps_file = [], None, None
    smaps_records = []
    samples = []  # (minutes, (rss, anon, file) kB, rounds, scrapes, events, refreshes, CPU s)
    try:
        if args.lines:
            for n in range(args.lines):
                sims.append(start_sim(build + "/tools/unit-sim/unit-sim", [1], 3 + n, baud, pace))
        else:
            sims.append(start_sim(build + "/tools/unit-sim/unit-sim", [1, 2], 3, baud, pace))
            sims.append(start_sim(build + "/tools/unit-sim/unit-sim", [3], 4, baud, pace))
        work = tempfile.mkdtemp(prefix="zel-soak-")
        # The example map file configures every alarm and analog signal, as ./dev demo does.
        os.mkdir(work + "/ini")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "zel.yaml")) as src, \
                open(work + "/ini/zel.yaml", "w") as dst:
            dst.write(src.read())
        config = {"interval": args.interval, "plugin": build + "/zel.so", "lines": [
            {"serial": {"port": sims[0][1], "baud": baud}, "modbus": {"timeoutMs": timeout_ms},
             "units": [{"dataId": 101, "slave": 1}, {"dataId": 102, "slave": 2}]},
            {"serial": {"port": sims[1][1], "baud": baud}, "modbus": {"timeoutMs": timeout_ms},
             "units": [{"dataId": 103, "slave": 3}]}]}
        if args.lines:
            config["lines"] = [{"serial": {"port": sim[1], "baud": baud}, "modbus": {"timeoutMs": timeout_ms},
                                "units": [{"dataId": 101 + n, "slave": 1}]} for n, sim in enumerate(sims)]
        with open(work + "/host.json", "w") as f:
            json.dump(config, f)
        argv = [build + "/tools/zel-host/zel-host", "--config", work + "/host.json", "--quiet",
                "--http", "127.0.0.1:0", "--workdir", work]
        if args.history:
            argv += ["--history", work + "/history"]
            if commit is not None:
                argv += ["--history-commit", str(commit)]
        host = subprocess.Popen(args.wrap.split() + argv,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        smaps_file = open(args.smaps, "w") if args.smaps else None
        url = None
        while url is None:
            line = host.stderr.readline()
            if not line:
                raise RuntimeError("zel-host ended before it named its page")
            match = re.search(r"page at (http://\S+/)", line)
            if match:
                url = match.group(1)
        failed_lines = [0]

        def drain():
            for line in host.stderr:
                if "failed" in line:
                    failed_lines[0] += 1
        threading.Thread(target=drain, daemon=True).start()
        events = [0]

        def live_updates():
            with urllib.request.urlopen(url + "api/events") as stream:
                for line in stream:
                    if line.startswith(b"data:"):
                        events[0] += 1
        threading.Thread(target=live_updates, daemon=True).start()

        scrapers = []
        scrapes_due = multiprocessing.Value("d", 0.0)
        scrapes_made = multiprocessing.Value("l", 0)
        stop_scrapers = multiprocessing.Value("b", 0)
        if week:
            for _ in range(args.scrapers):
                scrapers.append(multiprocessing.Process(target=scraper, daemon=True, args=(
                    urllib.parse.urlsplit(url).netloc, scrapes_due, scrapes_made, stop_scrapers)))
                scrapers[-1].start()
        plot_requests = [0]
        plots = json.loads(get(url + "api/layout"))["plots"] if args.history else []

        def ask_plots(span):
            # The page's panel of the first unit: its history of the last hour (`span` seconds
            # of the run: the time that holds an hour's rounds), each plot and the events.
            now = time.time()
            window = {"unit": 101, "from": "%.3f" % (now - span), "to": "%.3f" % now}
            for plot in plots:
                get(url + "api/history?" + urllib.parse.urlencode(list(window.items()) +
                                                                  [("signal", s) for s in plot["signals"]]))
            get(url + "api/events?" + urllib.parse.urlencode(window))
            plot_requests[0] += 1

        start = time.monotonic()
        scrapes = 0
        last_rounds = 0
        next_sample = start
        round_seconds = [0.0]  # the field's seconds of the rounds so far, for the panel's thread
        apart = bool(scrapers)

        def plots_due(field_seconds, now):
            # In the accelerated week an hour of the field passes in less of the run.
            plots_seen = field_seconds * args.scrape_factor if week else now - start
            if plots and plot_requests[0] <= plots_seen / FIELD["plots_every_seconds"]:
                speed = field_seconds / (now - start) if week and now > start and field_seconds > now - start else 1
                ask_plots(3600 / speed)
                return True
            return False

        def plots_apart():
            while True:
                if not plots_due(round_seconds[0], time.monotonic()):
                    time.sleep(0.005)
        if apart and plots:
            threading.Thread(target=plots_apart, daemon=True).start()
        while True:
            now = time.monotonic()
            # In the accelerated week a scrape (and the page's plots) come as the field's
            # seconds go by, and the live updates count them between two scrapes.
            field_seconds = max(events[0], last_rounds) / UNIT_ROUNDS_PER_FIELD_SECOND
            round_seconds[0] = field_seconds
            scrapes_due.value = field_seconds * FIELD["scrapes_per_second"] * args.scrape_factor - scrapes
            scrape_due = not week or (not apart and scrapes < field_seconds * FIELD["scrapes_per_second"] * args.scrape_factor)
            if scrape_due or now >= next_sample:
                metrics = get(url + "metrics").decode()
                scrapes += 1
                last_rounds = rounds(metrics)
            if not apart:
                plots_due(field_seconds, now)
            if now >= next_sample or now - start >= minutes * 60:
                samples.append(((now - start) / 60, memory_kb(host.pid), last_rounds, scrapes + scrapes_made.value, events[0],
                                plot_requests[0], cpu_seconds(host.pid)))
                m, memory, r, sc, ev, pl, _ = samples[-1]
                print("%s%6.1f min  RSS %6d kB (anon %5d, file %5d)  rounds %8d  scrapes %6d  live updates %8d%s" %
                      ((label, m) + memory + (r, sc, ev, "  plots %d" % pl if plots else "")), file=sys.stderr, flush=True)
                if smaps_file:
                    record = {"minutes": round(m, 2), "rounds": r, "scrapes": sc, "rss": memory[0], "anon": memory[1]}
                    record.update(smaps_kb(host.pid))
                    smaps_records.append(record)
                    smaps_file.write(json.dumps(record) + "\n")
                    smaps_file.flush()
                next_sample += sample_every
                made_week = {"rounds": r >= FIELD["seconds"] * FIELD["units"],
                             "scrapes": sc >= FIELD["seconds"] * FIELD["scrapes_per_second"] and
                             (not plots or pl >= FIELD["seconds"] // FIELD["plots_every_seconds"])}
                if now - start >= minutes * 60 or (week and args.until and made_week[args.until]):
                    break
            if week:
                time.sleep(0.002 if scrape_due else 0.01)
            else:
                time.sleep(args.scrape_every)
    finally:
        stop_scrapers.value = 1
        for proc in scrapers:
            proc.join(5)
        # The runner itself is ended, not only a wrapper in front of it, which may not pass the
        # signal on: a runner left behind would open its lost ports' names again, and a
        # pseudo-terminal's name is soon another program's.
        # Whatever was started is ended, also after a failure on the way.
        if host is not None:
            runner = runner_pid(host.pid)
            host.stdin.close()
            if runner != host.pid:
                os.kill(runner, signal.SIGTERM)
            host.terminate()
            host.wait(10)
        for sim, _ in sims:
            sim.terminate()
            sim.wait(10)
        if smaps_file:
            smaps_file.close()
    first = samples[0]
    warm = next(s for s in samples if s[0] >= warmup - 1e-9) if samples[-1][0] >= warmup else samples[-1]
    last = samples[-1]
    hours = (last[0] - warm[0]) / 60
    kilo_rounds = (last[2] - warm[2]) / 1000
    print("%ssoak: %.1f min, %s %s lines at %d baud (timeout %d ms), 5 %% line faults, interval %.3f s, %s%s" %
          (label, last[0], "%d units, each on its own of" % args.lines if args.lines else "3 units on 2",
           "paced" if pace else "unpaced", baud, timeout_ms, args.interval,
           ("scrapes and plots following the rounds" + (" x%g" % args.scrape_factor if args.scrape_factor != 1 else "") +
            (" (%d scrapers)" % args.scrapers if args.scrapers else "")) if week else "a scrape every %.2f s" % args.scrape_every,
           ", history (commit %s s)" % (commit if commit is not None else "default") if args.history else ", no history"))
    for index, name in ((0, "RSS"), (1, "anonymous")):
        print("%ssoak: %s %d kB at the start, %d kB after %.0f min (warm-up), %d kB at the end" %
              (label, name, first[1][index], warm[1][index], warm[0], last[1][index]))
    print("%ssoak: %d rounds, %d scrapes, %d live updates, %d history panel refreshes, %d failed-round lines" %
          (label, last[2], last[3], last[4], last[5], failed_lines[0]))
    if kilo_rounds > 0:
        print("%ssoak: the runner's CPU (user and system) after the warm-up %.1f s, %.2f ms a round" %
              (label, last[6] - warm[6], (last[6] - warm[6]) / kilo_rounds))
    if hours > 0 and kilo_rounds > 0:
        for index, name in ((0, "RSS"), (1, "anonymous")):
            grown = last[1][index] - warm[1][index]
            print("%ssoak: %s after the warm-up %+.0f kB per %shour, %+.2f kB per 1000 rounds" %
                  (label, name, grown / hours, "wall-clock " if week else "", grown / kilo_rounds))
    after = [s for s in samples if s[0] >= warm[0] - 1e-9]
    field_hours = [field_seconds_of(s[2], s[3]) / 3600 for s in after]
    week_rounds = FIELD["seconds"] * FIELD["units"]
    if week:
        print("%sweek: a field week is %d unit rounds (3 units, a round a second each), %d scrapes, %d live updates"
              "%s; this run made %d rounds (%.1f %% of a week, %.1f field hours) in %.1f wall minutes: x%.1f the field's pace; "
              "%d scrapes (%.1f %% of a week's)%s" %
              (label, week_rounds, FIELD["seconds"], week_rounds,
               ", %d history panel refreshes (four plots and the events each)" % (FIELD["seconds"] // FIELD["plots_every_seconds"]) if args.history else "",
               last[2], 100.0 * last[2] / week_rounds, last[2] / 3 / 3600, last[0],
               (last[2] / 3) / (last[0] * 60) if last[0] > 0 else 0,
               last[3], 100.0 * last[3] / (FIELD["seconds"] * FIELD["scrapes_per_second"]),
               ", %d panel refreshes (%.1f %% of a week's)" % (last[5], 100.0 * last[5] / (FIELD["seconds"] // FIELD["plots_every_seconds"]))
               if args.history else ""))
    if len(after) >= 3 and field_hours[-1] > field_hours[0]:
        for index, name in ((0, "RSS"), (1, "anonymous")):
            slope = fit_slope(field_hours, [s[1][index] for s in after])
            print("%sfit: %s %+.1f kB per field hour (linear fit of %d samples from %.1f to %.1f field hours)%s" %
                  (label, name, slope, len(after), field_hours[0], field_hours[-1],
                   ", accelerated" if week else ""))
    if smaps_records:
        smaps_report(smaps_records, warmup, week, label)


if __name__ == "__main__":
    main()
