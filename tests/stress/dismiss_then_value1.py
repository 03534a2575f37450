#!/usr/bin/python3
"""With "Read." up, the Return that dismisses it and a click on "Value 1" in
one batch, both queued while the program is frozen (SIGSTOP), so that it
reads them together: the click came after the dismissal, so it is a new
read request, and a second "Read." must come every time. One program per
session, many runs; the last notice is dismissed with Return alone, after
which no other may come.

The program runs on one CPU with its worker at SCHED_IDLE, as on a machine
too busy to wake the worker at once: the worker then runs only once the GUI
thread has nothing left to do, so a request lowered by the worker after the
GUI thread has taken the click is lost every time rather than now and then."""

import os
import sys

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from harness import wait_until  # noqa: E402
from stresslib import Failure, bound, button_point, describe  # noqa: E402

RUNS = 100
# How long a notice may take to follow its request on a loaded machine.
NOTICE_BOUND = 2.0


def notice_up(session, program, after):
    watcher, x = session.watcher, session.x
    try:
        record = watcher.wait_for_map(harness.NOTICE_TITLE, after=after, program=program,
                                      timeout=bound(NOTICE_BOUND))
    except TimeoutError:
        return None
    window = x.window(record.window)
    wait_until(lambda: x.viewable(window) and x.has_focus(window), what="the notice to take the keyboard")
    return record


def runs(program_path, count, first):
    with harness.Session(window_manager=True) as session:
        x, watcher = session.x, session.watcher
        program, window = stresslib.start_main_window(session, program_path,
                                                      wrapper=("taskset", "-c", stresslib.one_cpu(first)))
        stresslib.behind_the_rest(program, "Thread_1")
        mark = watcher.mark()
        x.click(*button_point(x, window, "Value 1"))
        read = notice_up(session, program, mark)
        if read is None:
            raise Failure(f"no notice for the first click: {describe(watcher.records(mark))}")
        for run in range(first, first + count):
            mark = read.seq + 1
            with stresslib.frozen(program):
                x.queue_key("Return")
                x.queue_click()  # The pointer is still on "Value 1".
                x.flush()
                # The server has sent both to the program before it runs
                # again, the click too once the window manager let it through.
                stresslib.pointer_let_go(x)
                watcher.barrier(x)
            watcher.wait_for_unmap(read.window, after=read.seq, timeout=bound(NOTICE_BOUND))
            again = notice_up(session, program, mark)
            if again is None:
                raise Failure(f"run {run}: the click after the dismissal gave no second notice;"
                              f" windows since: {describe(watcher.records(mark))}")
            read = again
        # The last notice, dismissed alone, leaves nothing pending.
        quiet_from = read.seq + 1
        x.key("Return")
        watcher.wait_for_unmap(read.window, after=read.seq)
        if notice_up(session, program, quiet_from) is not None:
            raise Failure(f"a notice came with no request: {describe(watcher.records(quiet_from))}")
        if not program.running():
            raise Failure(f"the program ended: {program.stderr()}")
        if program.stderr():
            # Held input is delivered again later: the toolkit must have
            # nothing to say about it.
            raise Failure(f"the program wrote to stderr:\n{program.stderr()}")
    return [count]


def check(program):
    done = stresslib.spread(runs, program, RUNS)
    print(f"{sum(done)} batches of Return + click on 'Value 1' under a notice, each followed by a second notice")


if __name__ == "__main__":
    stresslib.main("dismiss_then_value1", check)
