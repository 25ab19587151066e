"""unit-sim on a pseudo-terminal of its own for the bench scripts: started with its
arguments, its port read from the JSON line it prints first, ended by closing its input."""
import json
import subprocess


def start_sim(sim, *args):
    process = subprocess.Popen([sim, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    pty = json.loads(process.stdout.readline())["pty"]
    return process, pty


def stop_sim(process):
    process.stdin.close()
    process.wait(timeout=10)
