#!/usr/bin/python3
"""With "Read." up, the Return that dismisses it and a click on "Value 1" in
one batch, both queued while the program is frozen (SIGSTOP), so that it
reads them together: the click came after the dismissal, so it is a new
read request, and a second "Read." must come every time. One program per
session, many runs; the last notice is dismissed with Return alone, after
which no other may come.

The program runs on one CPU with its worker at SCHED_IDLE while it takes the
batch, as on a machine too busy to wake the worker at once: the worker then
runs only once the GUI thread has nothing left to do, so a request lowered
by the worker after the GUI thread has taken the click is lost every time
rather than now and then. Once the GUI thread has taken the batch (the
notice has gone and the thread waits for input again) the worker gets its
scheduling back: at SCHED_IDLE on a busy CPU it could wait seconds for its
turn. Taking a thread out of SCHED_IDLE needs CAP_SYS_NICE; without it the
worker keeps its scheduling throughout, and the output says so."""

import os
import sys

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from harness import wait_until  # noqa: E402
from stresslib import Failure, button_point, describe  # noqa: E402

RUNS = 100
# Where no notice may come, how long to watch for one.
QUIET = 0.4


def notice_up(session, program, after, timeout=harness.TIMEOUT):
    watcher, x = session.watcher, session.x
    try:
        record = watcher.wait_for_map(harness.NOTICE_TITLE, after=after, program=program, timeout=timeout)
    except TimeoutError:
        return None
    window = x.window(record.window)
    wait_until(lambda: x.viewable(window) and x.has_focus(window), what="the notice to take the keyboard")
    return record


def runs(program_path, count, first):
    with harness.Session(window_manager="openbox") as session:
        x, watcher = session.x, session.watcher
        program, window = stresslib.start_main_window(session, program_path,
                                                      wrapper=("taskset", "-c", stresslib.one_cpu()))
        mark = watcher.mark()
        x.click(*button_point(x, window, "Value 1"))
        read = notice_up(session, program, mark)
        if read is None:
            raise Failure(f"no notice for the first click: {describe(watcher.records(mark))}")
        held_back = 0
        for run in range(first, first + count):
            mark = read.seq + 1
            with harness.starved(program, "Thread_1") as worker:
                with stresslib.frozen(program):
                    x.queue_key("Return")
                    x.queue_click()  # The pointer is still on "Value 1".
                    x.flush()
                    # The server has sent both to the program before it runs
                    # again, the click too once the window manager let it through.
                    stresslib.pointer_let_go(x)
                    watcher.barrier(x)
                watcher.wait_for_unmap(read.window, after=read.seq)
                wait_until(lambda: gui_thread_waits_for_input(program),
                           what=f"run {run}: the GUI thread to have taken the batch")
            held_back += worker.applied
            again = notice_up(session, program, mark)
            if again is None:
                raise Failure(f"run {run}: the click after the dismissal gave no second notice;"
                              f" windows since: {describe(watcher.records(mark))}")
            read = again
        # The last notice, dismissed alone, leaves nothing pending.
        quiet_from = read.seq + 1
        x.key("Return")
        watcher.wait_for_unmap(read.window, after=read.seq)
        if notice_up(session, program, quiet_from, timeout=QUIET) is not None:
            raise Failure(f"a notice came with no request: {describe(watcher.records(quiet_from))}")
        if not program.running():
            raise Failure(f"the program ended: {program.stderr()}")
        if program.stderr():
            # Held input is delivered again later: the toolkit must have
            # nothing to say about it.
            raise Failure(f"the program wrote to stderr:\n{program.stderr()}")
    return [(count, held_back)]


def gui_thread_waits_for_input(program):
    """Whether the program's main thread waits in poll() for more input,
    or has ended."""
    channel = harness.wait_channel(program.pid, program.pid)
    return channel is None or "poll" in channel


def check(program):
    done = stresslib.spread(runs, program, RUNS)
    print(f"{sum(count for count, _ in done)} batches of Return + click on 'Value 1' under a notice, each followed"
          f" by a second notice; the worker at SCHED_IDLE while the GUI thread took the batch in"
          f" {sum(held for _, held in done)}" + ("" if any(held for _, held in done) else
                                                 " (taking it out again needs CAP_SYS_NICE)"))


if __name__ == "__main__":
    stresslib.main("dismiss_then_value1", check)
