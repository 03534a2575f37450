#!/usr/bin/python3
"""Closing Form1 as the window manager's close button does, a fresh program
each run; every fourth run first raises a notice and tries to close while it
is up. The close is refused while the notice is up; once it is dismissed
with Return, the close ends the program with status 0."""

import os
import sys
import time

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from harness import NOTICE_TITLE  # noqa: E402
from stresslib import Failure, button_point, describe  # noqa: E402

RUNS = 100


def refused_while_notice_is_up(session, running, window, run):
    x, watcher = session.x, session.watcher
    mark = watcher.mark()
    x.click(*button_point(x, window, "Value 1"))
    notice = watcher.wait_for_map(title=NOTICE_TITLE, after=mark, program=running)
    notice_window = x.window(notice.window)
    harness.wait_until(lambda: x.active_window() == notice.window,
                       what=f"run {run}: the notice to get the focus")
    # WM_DELETE_WINDOW straight to Form1, then Return, on one connection:
    # the program gets them in that order, so the close is decided first.
    x.close_window(window, via_window_manager=False)
    x.key("Return")
    watcher.wait_for_unmap(notice.window, after=notice.seq)
    seen = watcher.records(mark)
    if any(r.kind == "unmap" and r.window == window.id for r in seen) or not x.viewable(window):
        raise Failure(f"run {run}: Form1 closed while the notice was up: {describe(seen)}")
    if not running.running():
        raise Failure(f"run {run}: the program ended ({running.popen.returncode}) with the notice")
    if x.viewable(notice_window):
        raise Failure(f"run {run}: the notice is still viewable after Return")


def runs(program, count, first):
    took = []
    with harness.Session(window_manager="openbox") as session:
        x, watcher = session.x, session.watcher
        for run in range(first, first + count):
            running, window = stresslib.start_main_window(session, program)
            with_notice = run % 4 == 3
            if with_notice:
                refused_while_notice_is_up(session, running, window, run)
            mark = watcher.mark()
            x.close_window(window, via_window_manager=True)
            sent = time.monotonic()
            try:
                status = running.wait(harness.TIMEOUT)
            except TimeoutError:
                seen = watcher.records(mark)
                running.kill()
                raise Failure(f"run {run}: still running {harness.TIMEOUT:.1f} s after the close;"
                              f" windows since: {describe(seen)}") from None
            took.append((with_notice, time.monotonic() - sent))
            if status != 0:
                raise Failure(f"run {run}: exit status {status}; stderr:\n{running.stderr()}")
            watcher.wait_for_unmap(window.id, after=mark)
            notices = [r for r in watcher.records(mark) if r.kind == "map" and r.is_notice]
            if notices:
                raise Failure(f"run {run}: a notice appeared on close: {describe(watcher.records(mark))}")
    return took


def check(program):
    took = stresslib.spread(runs, program, RUNS)
    plain = [t for notice, t in took if not notice]
    after_notice = [t for notice, t in took if notice]
    print(stresslib.figures(f"{len(plain)} plain closes, close to exit", plain))
    print(stresslib.figures(f"{len(after_notice)} closes refused under a notice, then close to exit",
                            after_notice))


if __name__ == "__main__":
    stresslib.main("close_through_wm", check)
