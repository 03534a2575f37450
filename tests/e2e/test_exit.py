#!/usr/bin/python3
"""Closing the main window ends the program, and no notice comes after it."""

import statistics
import time

import harness
from cases import SessionCase
from harness import MAIN_TITLE

# How long the program may take to end once its window is told to close.
PROMPT = 2.0


class ClosingChecks:
    def close_and_check(self, close):
        running = self.launch()
        watcher = self.session.watcher
        started = time.monotonic()
        close(running)
        status = running.exit_status()
        took = time.monotonic() - started
        self.assertEqual(status, 0, running.program.stderr())
        self.assertLess(took, PROMPT, "the program ends promptly")
        self.assertEqual(watcher.notices(running.started_at), [], "no notice")
        watcher.wait_for_unmap(running.window.id, after=running.started_at)
        self.assertEqual(running.program.stderr(), "", "nothing on stderr")


class WithWindowManager(ClosingChecks, SessionCase):
    accessibility = False

    def test_exit_button_and_window_manager_close_end_with_status_0(self):
        ways = {
            "EXIT clicked": lambda running: running.click("EXIT"),
            "openbox closes Form1": lambda running: self.session.x.close_window(running.window),
        }
        for name, close in ways.items():
            with self.subTest(name):
                self.close_and_check(close)


class WithoutWindowManager(ClosingChecks, SessionCase):
    window_manager = False
    accessibility = False

    def test_exit_button_and_wm_delete_window_end_with_status_0(self):
        ways = {
            "EXIT clicked": lambda running: running.click("EXIT"),
            "WM_DELETE_WINDOW": lambda running: self.session.x.close_window(running.window, via_window_manager=False),
        }
        for name, close in ways.items():
            with self.subTest(name):
                self.close_and_check(close)


def program_state(running, x):
    """Where a program that did not answer stands: whether Form1 has the
    keyboard, and each of its threads' state and wait channel."""
    threads = ", ".join(harness.thread_states(running.program.pid))
    return f"Form1 has the keyboard: {x.has_focus(running.window)}; threads: {threads}"


class ReadRequestRacingExit(SessionCase):
    """"Value 1" and "EXIT" in one batch: the read request is pending while
    the window closes. Whatever the worker does with it, no notice may
    appear once Form1 is gone.

    Mostly the close wins: the program ends at once. When the machine is
    overloaded the worker can win instead: its notice comes up before Qt has
    read the rest of the batch, and the keys meant for EXIT go to the notice
    (which is right: it is modal). Such a run is counted and named in the
    output, then finished by hand; it must still never show a notice after
    Form1 has gone."""

    accessibility = False
    RUNS = 20

    def test_no_notice_after_the_main_window_closed(self):
        # Keys, so that Qt keeps the batch's order (see X11.queue_click):
        # space on Value 1 (it has the focus), Tab twice to EXIT, space.
        batch = ["space", "Tab", "Tab", "space"]
        watcher, x = self.session.watcher, self.session.x
        times, runs = [], []
        for run in range(self.RUNS):
            running = self.launch()
            for key in batch:
                x.queue_key(key)
            started = time.monotonic()
            x.flush()
            try:
                status = running.exit_status(PROMPT)
                outcome = "closed at once"
            except TimeoutError:
                watcher.barrier(x)
                status, outcome = None, f"still running ({program_state(running, x)})"
            times.append(time.monotonic() - started)
            first_notices = watcher.notices(running.started_at)
            if status is None and first_notices and x.viewable(running.window):
                outcome = "the notice came first"
                for notice in first_notices:
                    if x.viewable(x.window(notice.window)):
                        running.dismiss(notice, "Return")
                running.click("EXIT")
                status = running.exit_status()
            records = watcher.records(running.started_at)
            runs.append((run, outcome, status, first_notices, records, running.program.stderr()))
            running.program.kill()

        tally = ", ".join(f"{sum(1 for r in runs if r[1].startswith(name))} {name}"
                          for name in ("closed at once", "the notice came first", "still running"))
        print(f"\n{self.RUNS} runs: {tally}; exit {statistics.median(times) * 1000:.0f} ms median,"
              f" {max(times) * 1000:.0f} ms at most after the batch")
        for run, outcome, status, first_notices, records, stderr in runs:
            if outcome != "closed at once":
                print(f"  run {run}: {outcome}: {records}")
        for run, outcome, status, first_notices, records, stderr in runs:
            with self.subTest(run=run, outcome=outcome, windows=records):
                closed = next((r for r in records if r.kind == "unmap" and r.title == MAIN_TITLE), None)
                self.assertIsNotNone(closed, "Form1 closed")
                after = [r for r in records if r.kind == "map" and r.is_notice and r.seq > closed.seq]
                self.assertEqual(after, [], "a notice came up after Form1 closed")
                self.assertEqual(status, 0, f"stderr: {stderr!r}")
                self.assertEqual(stderr, "", "nothing on stderr")
                if outcome == "the notice came first":
                    self.assertEqual(len(first_notices), 1, "the pending read gave one notice")
                else:
                    self.assertEqual(outcome, "closed at once", f"the program ends within {PROMPT} s")
                    self.assertEqual(first_notices, [])
        self.assertIn("closed at once", [r[1] for r in runs], "at least one run raced the close")
