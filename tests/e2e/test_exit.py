#!/usr/bin/python3
"""Closing the main window ends the program, and no notice comes after it."""

import statistics
import time

from cases import MAIN_TITLE, SessionCase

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


class ReadRequestRacingExit(SessionCase):
    """"Value 1" and "EXIT" in one batch: the read request is pending while
    the window closes. Whatever the worker does with it, no notice may
    appear once Form1 is gone."""

    accessibility = False
    RUNS = 20

    def test_no_notice_after_the_main_window_closed(self):
        # Keys, so that Qt keeps the batch's order (see X11.queue_click):
        # space on Value 1 (it has the focus), Tab twice to EXIT, space.
        batch = ["space", "Tab", "Tab", "space"]
        watcher, x = self.session.watcher, self.session.x
        times, seen = [], []
        for run in range(self.RUNS):
            running = self.launch()
            for key in batch:
                x.queue_key(key)
            started = time.monotonic()
            x.flush()
            try:
                status = running.exit_status(PROMPT)
            except TimeoutError:
                status = None
                watcher.barrier(x)
            times.append(time.monotonic() - started)
            records = watcher.records(running.started_at)
            closed = next((r for r in records if r.kind == "unmap" and r.title == MAIN_TITLE), None)
            notices = [r for r in records if r.kind == "map" and r.is_notice]
            seen.append((run, status, closed, notices, running.program.stderr(), records))
            running.program.kill()

        print(f"\n{self.RUNS} runs: exit after {statistics.median(times) * 1000:.0f} ms median,"
              f" {max(times) * 1000:.0f} ms at most")
        for run, status, closed, notices, stderr, records in seen:
            with self.subTest(run=run, windows=records):
                before = [n for n in notices if closed is None or n.seq < closed.seq]
                after = [n for n in notices if closed is not None and n.seq > closed.seq]
                # Said plainly, not hidden: a notice that won the race shows
                # here with the run that saw it.
                self.assertEqual(before, [], "a notice came up before Form1 closed (EXIT then blocked)")
                self.assertEqual(after, [], "a notice came up after Form1 closed")
                self.assertIsNotNone(closed, "Form1 closed")
                self.assertEqual(status, 0, f"ended within {PROMPT} s with status 0; stderr: {stderr!r}")
                self.assertEqual(stderr, "", "nothing on stderr")
