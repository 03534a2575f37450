#!/usr/bin/python3
"""The X server killed under the running program, with the main window idle
and with a notice up (the worker waiting for the GUI thread): the program
ends by itself within a few seconds, with a non-zero status."""

import os
import signal
import sys
import threading
import time

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from harness import NOTICE_TITLE  # noqa: E402
from stresslib import Failure, button_point  # noqa: E402

RUNS = 8


def quiet_watcher_death():
    # The harness's window watcher loses its connection with the server;
    # that is the point here, not a fault.
    default = threading.excepthook

    def hook(args):
        if "Connection" in args.exc_type.__name__ or issubclass(args.exc_type, OSError):
            return
        default(args)

    threading.excepthook = hook


def runs(program, count, first):
    quiet_watcher_death()
    results = []
    for run in range(first, first + count):
        with_notice = run % 2 == 1
        with harness.Session(window_manager="openbox") as session:
            x, watcher = session.x, session.watcher
            running, window = stresslib.start_main_window(session, program)
            if with_notice:
                mark = watcher.mark()
                x.click(*button_point(x, window, "Value 1"))
                notice = watcher.wait_for_map(title=NOTICE_TITLE, after=mark, program=running)
                harness.wait_until(lambda: x.viewable(x.window(notice.window)),
                                   what="the notice to become viewable")
            os.kill(stresslib.xvfb_pid(session), signal.SIGKILL)
            killed = time.monotonic()
            try:
                status = running.wait(harness.TIMEOUT)
            except TimeoutError:
                running.kill()
                raise Failure(f"run {run}: still running {harness.TIMEOUT:.0f} s after the X server was killed"
                              f" ({'notice up' if with_notice else 'idle'})") from None
            took = time.monotonic() - killed
            if status == 0:
                raise Failure(f"run {run}: status 0 though the display went away; stderr:\n{running.stderr()}")
            results.append((with_notice, took, status, running.stderr().strip().splitlines()[-1:]))
    return results


def check(program):
    results = stresslib.spread(runs, program, RUNS)
    for with_notice in (False, True):
        chosen = [r for r in results if r[0] == with_notice]
        statuses = sorted({r[2] for r in chosen})
        label = "with a notice up" if with_notice else "idle"
        print(stresslib.figures(f"{len(chosen)} runs {label}, kill to end", [r[1] for r in chosen]),
              f"statuses {statuses}; last stderr line: {chosen[0][3]}")


if __name__ == "__main__":
    stresslib.main("xserver_killed", check)
