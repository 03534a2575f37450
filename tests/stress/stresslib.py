#!/usr/bin/python3
"""What the stress tests share: the program under test, runs spread over
several private X sessions, and a plain report.

The sessions, input and window watching come from the harness (tests/harness);
each stress script puts tests/ on sys.path before it imports either."""

import contextlib
import os
import pickle
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import traceback


import harness
from harness import BUTTONS

sys.dont_write_bytecode = True

TIME_SCALE = harness.processes.TIME_SCALE


class Failure(Exception):
    """A broken expectation, with what was seen."""


def bound(seconds):
    return seconds * TIME_SCALE


def program_path():
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM")
    return os.path.abspath(sys.argv[1])


def program_environment():
    """What the program needs from ours: the sanitizers' options (their
    suppression files), which the session's clean environment leaves out."""
    return {name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}


def start_main_window(session, program, **kwargs):
    return session.start_main_window(program, env=program_environment(), **kwargs)


frozen = harness.frozen


def pointer_let_go(x):
    x.pointer_let_go()


def one_cpu():
    """A CPU of ours to run a program on, a different one for each session
    (spread) while there are enough."""
    cpus = sorted(os.sched_getaffinity(0))
    return str(cpus[_session % len(cpus)])


def button_point(x, window, caption):
    """The root coordinates of the centre of a button of Form1."""
    client_x, client_y, _, _ = x.client_geometry(window)
    bx, by, width, height = BUTTONS[caption]
    return (client_x + bx + width // 2, client_y + by + height // 2)


def describe(records):
    return ", ".join(f"{r.kind} {r.title!r}" for r in records) or "nothing"


def xvfb_pid(session):
    """The pid of the session's own X server: the peer of a connection to its
    socket, checked to be our child, so that nothing else is ever signalled."""
    number = session.display_name.lstrip(":")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(f"/tmp/.X11-unix/X{number}")
        credentials = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    pid = struct.unpack("3i", credentials)[0]
    with open(f"/proc/{pid}/stat") as stream:
        parent = int(stream.read().rsplit(")", 1)[1].split()[1])
    if parent != os.getpid():
        raise Failure(f"the server of {session.display_name} is pid {pid}, which this test did not start")
    return pid


def workers():
    """How many sessions to run at once: enough to keep a few minutes' worth
    of runs short, few enough not to starve the rest of a parallel ctest."""
    wanted = os.environ.get("REQUEST_WORKER_STRESS_SESSIONS")
    return int(wanted) if wanted else max(1, min(4, len(os.sched_getaffinity(0)) // 2))


def _shard(job, program, runs, first):
    try:
        return ("ok", job(program, runs, first))
    except Exception as error:  # noqa: BLE001 - reported by the parent
        return ("failed", f"{error.__class__.__name__}: {error}\n{traceback.format_exc()}")


# Set in a session's own process: "count first session result-file".
_SHARD = "REQUEST_WORKER_STRESS_SHARD"
_session = 0  # Which of spread()'s sessions this process runs.
# Far above what a session's runs take (seconds), and below ctest's timeout.
SHARD_TIMEOUT = 240.0


def spread(job, program, runs):
    """Runs job(program, count, first_run_number) over several sessions at
    once, each in a process of its own; returns the lists they return, joined.

    Each session's process is this script run again from the start, with the
    share it is to run in its environment: a fork of a process with threads
    (the sessions' watchers) can leave a lock held in the child for ever."""
    shard = os.environ.get(_SHARD)
    if shard:
        global _session
        count, first, session, result_path = shard.split(" ", 3)
        _session = int(session)
        outcome = _shard(job, program, int(count), int(first))
        with open(result_path, "wb") as stream:
            pickle.dump(outcome, stream)
        sys.exit(0)
    sessions = min(workers(), runs)
    counts = [runs // sessions + (1 if i < runs % sessions else 0) for i in range(sessions)]
    firsts = [sum(counts[:i]) for i in range(sessions)]
    with tempfile.TemporaryDirectory(prefix="stress-") as directory, contextlib.ExitStack() as stack:
        children = []
        for index, (count, first) in enumerate(zip(counts, firsts)):
            result_path = os.path.join(directory, f"session-{index}")
            environment = dict(os.environ, **{_SHARD: f"{count} {first} {index} {result_path}"})
            child = subprocess.Popen(harness.dying_with_us([sys.executable, os.path.abspath(sys.argv[0]),
                                                            *sys.argv[1:]]),
                                     env=environment, stdin=subprocess.DEVNULL, start_new_session=True)
            stack.callback(harness.stop_group, child)
            children.append((child, result_path))
        outcomes = []
        deadline = time.monotonic() + bound(SHARD_TIMEOUT)
        for child, result_path in children:
            try:
                child.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                outcomes.append(("failed", f"a session was still running after {bound(SHARD_TIMEOUT):.0f} s"))
                continue
            if not os.path.exists(result_path):
                outcomes.append(("failed", f"a session's process ended with status {child.returncode}"
                                           " and left no result"))
                continue
            with open(result_path, "rb") as stream:
                outcomes.append(pickle.load(stream))
    failures = [text for state, text in outcomes if state == "failed"]
    if failures:
        raise Failure("\n".join(failures))
    return [item for state, items in outcomes for item in items]


def figures(name, values, unit="s"):
    values = sorted(values)
    if not values:
        return f"{name}: none"
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return (f"{name}: n={len(values)} min={values[0]:.3f}{unit} median={statistics.median(values):.3f}{unit}"
            f" p95={p95:.3f}{unit} max={values[-1]:.3f}{unit}")


def main(name, body):
    """Runs body(program) and turns its outcome into an exit status."""
    program = program_path()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))  # ctest's timeout: clean up the sessions.
    started = time.monotonic()
    try:
        body(program)
    except Failure as failure:
        print(f"{name}: FAILED after {time.monotonic() - started:.1f} s\n{failure}", flush=True)
        sys.exit(1)
    print(f"{name}: passed in {time.monotonic() - started:.1f} s", flush=True)

