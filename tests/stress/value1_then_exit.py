#!/usr/bin/python3
"""'Value 1' then 'EXIT' in one XTest batch, a fresh program each run: every
run ends within 2 s with status 0, and no notice appears once Form1 has
gone, though the read request was pending when EXIT came."""

import time

import stresslib
from stresslib import Failure, bound, button_point, describe

RUNS = 200
EXIT_BOUND = 2.0


def runs(program, count, first):
    took = []
    with stresslib.xsession.Session(window_manager=True) as session:
        x, watcher = session.x, session.watcher
        for run in range(first, first + count):
            running, window = stresslib.start_main_window(session, program)
            mark = watcher.mark()
            x.queue_click(*button_point(x, window, "Value 1"))
            x.queue_click(*button_point(x, window, "EXIT"))
            x.flush()
            sent = time.monotonic()
            try:
                status = running.wait(bound(EXIT_BOUND))
            except TimeoutError:
                seen = watcher.records(mark)
                running.kill()
                raise Failure(f"run {run}: still running {bound(EXIT_BOUND):.1f} s after the clicks;"
                              f" windows since: {describe(seen)}") from None
            took.append(time.monotonic() - sent)
            if status != 0:
                raise Failure(f"run {run}: exit status {status}; stderr:\n{running.stderr()}")
            # Every window of the program has gone with it: the record is complete.
            gone = watcher.wait_for_unmap(window.id, after=mark)
            early = [r for r in watcher.records(mark)[: gone.seq - mark] if r.kind == "map" and r.is_notice]
            late = [r for r in watcher.records(gone.seq + 1) if r.kind == "map" and r.is_notice]
            if late:
                raise Failure(f"run {run}: a notice appeared after Form1 closed: {describe(watcher.records(mark))}")
            if early:
                raise Failure(f"run {run}: a notice appeared before EXIT was handled, yet the program ended:"
                              f" {describe(watcher.records(mark))}")
    return took


def check(program):
    took = stresslib.spread(runs, program, RUNS)
    print(stresslib.figures(f"{len(took)} runs, clicks to exit", took))


if __name__ == "__main__":
    stresslib.main("value1_then_exit", check)
