"""What the page tests share: a child process that speaks JSON lines, and the page's DOM
read back the way a person reads it."""
import json
import os
import queue
import subprocess
import threading
import time
import urllib.request

# zel-host's port lock files go to the suite's own folder (tests/CMakeLists.txt), never the
# machine's /run/lock: put after the program in every zel-host command of a test.
LOCK_DIR = ["--lock-dir", os.environ["ZEL_TEST_LOCK_DIR"]] if os.environ.get("ZEL_TEST_LOCK_DIR") else []


class JsonLines:
    """A program answering one JSON line per command; lines it sends unasked (the key
    `unasked`) are kept apart."""

    def __init__(self, argv, unasked="submitted", stderr=None):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                        text=True, encoding="utf-8")
        self.answers, self.unasked = queue.Queue(), queue.Queue()
        self.key = unasked
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            try:
                value = json.loads(line)
            except ValueError:
                continue
            (self.unasked if isinstance(value, dict) and self.key in value else self.answers).put(value)

    def next_answer(self, timeout=10):
        return self.answers.get(timeout=timeout)

    def ask(self, line, timeout=10):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.next_answer(timeout)

    def next_unasked(self, timeout=10):
        return self.unasked.get(timeout=timeout)

    def end(self, line="quit"):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(line + "\n")
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=5)  # the rest of its output read before the pipe closes
        for stream in (self.process.stdin, self.process.stdout):
            if stream and not stream.closed:
                try:
                    stream.close()
                except OSError:
                    pass


def get_json(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return json.loads(response.read().decode("utf-8"))


def shown(value, decimals, unit=None, codes=None):
    """The text the page shows for a snapshot value: a number with its unit, if any; a text
    that stands for a set-point's code with the code beside it."""
    if value is None:
        return "—"
    if codes and value in codes:
        return "%s (代码 code %d)" % (value, codes.index(value))
    if isinstance(value, (int, float)) and not isinstance(value, bool) and decimals is not None:
        return "%.*f" % (decimals, value) + (" " + unit if unit else "")
    return str(value)


# The rows of one unit's panel: name → {"value": JSON text or None, "text", "active", "mark"}.
PANEL_ROWS = """
(() => {
  const panel = document.querySelector('section.panel[data-unit="%d"]');
  const rows = {};
  for (const tr of panel.querySelectorAll('tr[data-signal]')) {
    const cell = tr.querySelector('td.value');
    rows[tr.getAttribute('data-signal')] = {
      value: cell.getAttribute('data-value'), text: cell.textContent,
      active: tr.classList.contains('active'), mark: !!tr.querySelector('.mark'),
      group: tr.closest('details').getAttribute('data-group')};
  }
  return rows;
})()
"""


def panel_rows(page, data_id):
    return page.evaluate(PANEL_ROWS % data_id)


def cell_text(data_id, signal):
    return ("document.querySelector('section.panel[data-unit=\"%d\"] tr[data-signal=\"%s\"] td.value').textContent"
            % (data_id, signal))


def artifacts_dir():
    path = os.environ.get("ZEL_ARTIFACTS") or os.path.join(os.getcwd(), "artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def wait_for(condition, timeout, what):
    """The condition's first true value within the timeout, or an AssertionError naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("not within %g s: %s" % (timeout, what))
        time.sleep(0.05)


def wait_until(condition, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True


def panel_ready(data_id):
    """The expression that is true once the page shows the unit's panel with its data."""
    return "document.querySelector('section.panel[data-unit=\"%s\"]')?.getAttribute('data-ready') === 'yes'" % data_id
