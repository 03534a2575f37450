#!/usr/bin/python3
"""'Value 1' then 'EXIT' in one XTest batch, a fresh program each run: every
run ends within 2 s with status 0, and no notice appears once Form1 has
gone, though the read request was pending when EXIT came.

The worker polls every millisecond, so now and then its notice is up before
the server has even made the EXIT click (the server takes a batch in more
than one go). The notice then rightly blocks the click: the run dismisses it
and clicks EXIT once more, within the same 2 s, and such runs are counted.
Qt 6.4 also now and then loses a click of such a batch (see the harness's
queue_click): where neither a notice nor the close came, EXIT is clicked
once more; a few such runs are allowed and counted, never more."""

import time

import stresslib
from stresslib import Failure, bound, button_point, describe

RUNS = 200
EXIT_BOUND = 2.0


# The share of runs in which the toolkit may lose a click of the batch.
LOST_AT_MOST = 0.02


def dismiss_and_exit_again(session, window, mark):
    """Where the notice came first: it must be up while Form1 still is, and
    after OK, EXIT must end the program. Where nothing came, the batch was
    lost: EXIT alone must still end it. Returns which of the two it was."""
    x, watcher = session.x, session.watcher
    notice = next((r for r in watcher.records(mark) if r.kind == "map" and r.is_notice), None)
    if notice is None:
        x.click(*button_point(x, window, "EXIT"))
        return "lost"
    x.queue_key("Return")
    x.flush()
    watcher.wait_for_unmap(notice.window, after=mark, timeout=bound(0.5))
    x.click(*button_point(x, window, "EXIT"))
    return "notice first"


def runs(program, count, first):
    took = []  # (seconds to exit, whether the notice came first) a run
    with stresslib.xsession.Session(window_manager=True) as session:
        x, watcher = session.x, session.watcher
        for run in range(first, first + count):
            running, window = stresslib.start_main_window(session, program)
            mark = watcher.mark()
            x.queue_click(*button_point(x, window, "Value 1"))
            x.queue_click(*button_point(x, window, "EXIT"))
            x.flush()
            sent = time.monotonic()
            again = None
            try:
                try:
                    status = running.wait(bound(EXIT_BOUND) / 4)
                except TimeoutError:
                    again = dismiss_and_exit_again(session, window, mark)
                    status = running.wait(max(0.0, sent + bound(EXIT_BOUND) - time.monotonic()))
            except TimeoutError:
                seen = watcher.records(mark)
                running.kill()
                raise Failure(f"run {run}: still running {bound(EXIT_BOUND):.1f} s after the clicks;"
                              f" windows since: {describe(seen)}") from None
            took.append((time.monotonic() - sent, again))
            if status != 0:
                raise Failure(f"run {run}: exit status {status}; stderr:\n{running.stderr()}")
            # Every window of the program has gone with it: the record is complete.
            gone = watcher.wait_for_unmap(window.id, after=mark)
            early = [r for r in watcher.records(mark)[: gone.seq - mark] if r.kind == "map" and r.is_notice]
            late = [r for r in watcher.records(gone.seq + 1) if r.kind == "map" and r.is_notice]
            if late:
                raise Failure(f"run {run}: a notice appeared after Form1 closed: {describe(watcher.records(mark))}")
            if len(early) > 1:
                raise Failure(f"run {run}: more than one notice for one read request: {describe(watcher.records(mark))}")
    return took


def check(program):
    results = stresslib.spread(runs, program, RUNS)
    print(stresslib.figures(f"{len(results)} runs, clicks to exit", [took for took, _ in results]))
    notice_first = sum(again == "notice first" for _, again in results)
    lost = sum(again == "lost" for _, again in results)
    print(f"runs in which the notice came before EXIT and was dismissed first: {notice_first}")
    print(f"runs in which the toolkit lost the batch and EXIT was clicked again: {lost}")
    if lost > LOST_AT_MOST * len(results):
        raise Failure(f"{lost} of {len(results)} batches lost: more than the toolkit's occasional loss")


if __name__ == "__main__":
    stresslib.main("value1_then_exit", check)
