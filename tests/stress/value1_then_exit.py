#!/usr/bin/python3
"""Space on the focused "Value 1", then a click on "EXIT", a fresh program
each run, both queued while the program is stopped (SIGSTOP) so that both
have reached it before it can read either: EXIT came before the worker could
hand its notice over, so every run must end within 2 s with status 0 and no
notice at all, though the read request was pending when EXIT came.

Between the two, pointer motions over Form1 make the batch longer than the
toolkit's reader thread takes in one read; the program runs on one CPU with
that thread at SCHED_IDLE, as on a machine too busy to run it at once. The
worker then raises its notice while the end of the batch, EXIT with it, has
been read from the connection but not yet handed on to the GUI thread: the
hand-over must still take it first.

Qt 6.4 now and then loses a click of such a batch (see the harness's
queue_click): where neither a notice nor the close came, EXIT is clicked
once more; a few such runs are allowed and counted, never more. A notice,
before or after Form1 closed, fails the run."""

import os
import sys
import time

from Xlib import X
from Xlib.ext import xtest

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from stresslib import Failure, bound, button_point, describe  # noqa: E402

RUNS = 200
EXIT_BOUND = 2.0
# Motions between the two: some 20 KiB of events.
FILLER = 200


# The share of runs in which the toolkit may lose a click of the batch.
LOST_AT_MOST = 0.02


def runs(program, count, first):
    took = []  # (seconds to exit, whether the batch was lost) a run
    with harness.Session(window_manager=True) as session:
        x, watcher = session.x, session.watcher
        for run in range(first, first + count):
            running, window = stresslib.start_main_window(session, program,
                                                          wrapper=("taskset", "-c", stresslib.one_cpu(first)))
            stresslib.behind_the_rest(running, "QXcbEventQueue")
            exit_point = button_point(x, window, "EXIT")
            client_x, client_y, _, _ = x.client_geometry(window)
            mark = watcher.mark()
            with stresslib.frozen(running):
                x.queue_key("space")
                for step in range(FILLER):
                    # Over the form, off every button.
                    xtest.fake_input(x.display, X.MotionNotify,
                                              x=client_x + 20 + step % 2, y=client_y + 120)
                x.queue_click(*exit_point)
                x.flush()
                # The server has sent all of it to the program before it runs
                # again, the click too once the window manager let it through.
                stresslib.pointer_let_go(x)
                watcher.barrier(x)
            sent = time.monotonic()
            lost = False
            try:
                try:
                    status = running.wait(bound(EXIT_BOUND) / 4)
                except TimeoutError:
                    if watcher.notices(mark):
                        raise Failure(f"run {run}: the notice came first and blocked EXIT, which had"
                                      f" reached the program before it: {describe(watcher.records(mark))}")
                    lost = True
                    x.click(*exit_point)
                    status = running.wait(max(0.0, sent + bound(EXIT_BOUND) - time.monotonic()))
            except TimeoutError:
                seen = watcher.records(mark)
                running.kill()
                raise Failure(f"run {run}: still running {bound(EXIT_BOUND):.1f} s after the clicks;"
                              f" windows since: {describe(seen)}") from None
            took.append((time.monotonic() - sent, lost))
            if status != 0:
                raise Failure(f"run {run}: exit status {status}; stderr:\n{running.stderr()}")
            # Every window of the program has gone with it: the record is complete.
            watcher.wait_for_unmap(window.id, after=mark)
            if watcher.notices(mark):
                raise Failure(f"run {run}: a notice came though EXIT came first: {describe(watcher.records(mark))}")
    return took


def check(program):
    results = stresslib.spread(runs, program, RUNS)
    print(stresslib.figures(f"{len(results)} runs, clicks to exit", [took for took, _ in results]))
    lost = sum(lost for _, lost in results)
    print(f"runs in which the toolkit lost the batch and EXIT was clicked again: {lost}")
    if lost > LOST_AT_MOST * len(results):
        raise Failure(f"{lost} of {len(results)} batches lost: more than the toolkit's occasional loss")


if __name__ == "__main__":
    stresslib.main("value1_then_exit", check)
