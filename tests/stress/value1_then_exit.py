#!/usr/bin/python3
"""Space on the focused "Value 1", then a click on "EXIT", a fresh program
each run, both queued while the program is stopped (SIGSTOP) so that both
have reached it before it can read either: EXIT came before the worker could
hand its notice over, so every run must end with status 0 and no notice at
all, though the read request was pending when EXIT came.

Between the two, pointer motions over Form1 make the batch longer than the
toolkit's reader thread takes in one read; the program runs on one CPU with
that thread at SCHED_IDLE, as on a machine too busy to run it at once. The
worker then raises its notice while the end of the batch, EXIT with it, has
been read from the connection but not yet handed on to the GUI thread: the
hand-over must still take it first. The reader is held back only until the
worker has handed its call over (or EXIT has been taken): a thread at
SCHED_IDLE on a busy CPU can wait seconds for each turn, and every thread
must have its turn before the process can end.

The kernel lets only CAP_SYS_NICE take a thread out of SCHED_IDLE again:
without it the runs go with the reader as it is, and the output says so."""

import os
import sys
import time

from Xlib import X
from Xlib.ext import xtest

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from stresslib import Failure, button_point, describe  # noqa: E402

RUNS = 200
# Motions between the two: some 20 KiB of events.
FILLER = 200


def worker_handed_over_or_closed(running, watcher, window, mark):
    """Whether the worker waits in Synchronize (its call handed over) or has
    ended, or EXIT has already closed Form1."""
    if not running.running() or any(r.kind == "unmap" and r.window == window.id for r in watcher.records(mark)):
        return True
    tids = harness.threads_named(running.pid, "Thread_1")
    channels = [harness.wait_channel(running.pid, tid) for tid in tids]
    return not tids or any(channel is None or channel.startswith("futex") for channel in channels)


def runs(program, count, first):
    took = []  # (seconds from the batch to the exit, whether the reader was held back) a run
    with harness.Session(window_manager="openbox") as session:
        x, watcher = session.x, session.watcher
        for run in range(first, first + count):
            running, window = stresslib.start_main_window(session, program,
                                                          wrapper=("taskset", "-c", stresslib.one_cpu()))
            exit_point = button_point(x, window, "EXIT")
            client_x, client_y, _, _ = x.client_geometry(window)
            mark = watcher.mark()
            with harness.starved(running, "QXcbEventQueue") as reader:
                with stresslib.frozen(running):
                    x.queue_key("space")
                    for step in range(FILLER):
                        # Over the form, off every button.
                        xtest.fake_input(x.display, X.MotionNotify, x=client_x + 20 + step % 2, y=client_y + 120)
                    x.queue_click(*exit_point)
                    x.flush()
                    # The server has sent all of it to the program before it runs
                    # again, the click too once the window manager let it through.
                    stresslib.pointer_let_go(x)
                    watcher.barrier(x)
                sent = time.monotonic()
                harness.wait_until(lambda: worker_handed_over_or_closed(running, watcher, window, mark),
                                   what=f"run {run}: the worker to hand its call over, or EXIT to close Form1")
            try:
                harness.wait_until(lambda: not running.running() or watcher.notices(mark),
                                   what=f"run {run}: the program to end")
            except TimeoutError:
                threads = ", ".join(harness.thread_states(running.pid))
                running.kill()
                raise Failure(f"run {run}: still running {harness.TIMEOUT:.0f} s after the batch;"
                              f" windows since: {describe(watcher.records(mark))}; threads: {threads}") from None
            if running.running():
                threads = ", ".join(harness.thread_states(running.pid))
                running.kill()
                raise Failure(f"run {run}: the notice came first and blocked EXIT, which had reached the"
                              f" program before it: {describe(watcher.records(mark))}; threads: {threads}")
            took.append((time.monotonic() - sent, reader.applied))
            if running.returncode != 0:
                raise Failure(f"run {run}: exit status {running.returncode}; stderr:\n{running.stderr()}")
            # Every window of the program has gone with it: the record is complete.
            watcher.wait_for_unmap(window.id, after=mark)
            if watcher.notices(mark):
                raise Failure(f"run {run}: a notice came though EXIT came first: {describe(watcher.records(mark))}")
    return took


def check(program):
    results = stresslib.spread(runs, program, RUNS)
    print(stresslib.figures(f"{len(results)} runs, batch to exit", [took for took, _ in results]))
    held_back = sum(applied for _, applied in results)
    print(f"runs with the toolkit's reader thread at SCHED_IDLE until the worker handed over: {held_back}"
          + ("" if held_back else " (taking it out again needs CAP_SYS_NICE)"))


if __name__ == "__main__":
    stresslib.main("value1_then_exit", check)
