#!/usr/bin/python3
"""Closing the main window ends the program, and no notice comes after it."""

import statistics
import time

import harness
from cases import BROKEN_FORM_PROGRAM, SessionCase
from harness import NOTICE_TITLE


class ClosingChecks:
    def close_and_check(self, close):
        running = self.launch()
        watcher = self.session.watcher
        close(running)
        # Ending at all is checked here (TIMEOUT guards the wait); how soon is
        # a figure for the benchmarks.
        status = running.exit_status()
        self.assertEqual(status, 0, running.program.stderr())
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

    def test_a_close_queued_with_the_key_that_answers_the_notice(self):
        # The window manager's close of Form1 (WM_DELETE_WINDOW) and a key
        # that answers "Read." in one batch, queued while the program is
        # stopped. Answered first, the notice goes and its request is
        # lowered, and the close then ends the program: no notice after it.
        # Asked first, the close is refused, as any close while the notice
        # is up; the key still answers it, and the program runs on.
        watcher, x = self.session.watcher, self.session.x
        rows = [(order, key) for order in ("the key, then the close", "the close, then the key")
                for key in ("Return", "space", "Escape")]
        for order, key in rows:
            with self.subTest(order, key=key):
                running = self.launch()
                mark = watcher.mark()
                running.click("Value 1")
                read = running.wait_notice(mark)
                with harness.frozen(running.program):
                    if order == "the key, then the close":
                        x.queue_key(key)
                        x.close_window(running.window, via_window_manager=False)
                    else:
                        x.close_window(running.window, via_window_manager=False)
                        x.key(key)
                if order == "the key, then the close":
                    self.assertEqual(running.exit_status(), 0, running.program.stderr())
                else:
                    watcher.wait_for_unmap(read.window, after=read.seq)
                    running.expect_quiet(watcher.mark())
                    self.assertTrue(running.program.running(), "the close was refused while the notice was up")
                    self.assertTrue(x.viewable(running.window), "Form1 is still up")
                    running.click("EXIT")
                    self.assertEqual(running.exit_status(), 0, running.program.stderr())
                self.assertEqual([r.window for r in watcher.notices(mark)], [read.window], "one notice, answered")
                self.assertEqual(running.program.stderr(), "", "nothing on stderr")

    def test_the_application_goes_before_the_process_does(self):
        # Qt's connection to the X server is closed by the toolkit itself
        # (xcb_disconnect) only as the application object goes; a process
        # that ends with it still up leaves it to the kernel to close.
        session, x = self.session, self.session.x

        def exit_clicked(log):
            running = self.launch(wrapper=harness.traced(log))
            running.click("EXIT")
            return running.exit_status()

        def error_box_answered(log):
            mark = session.watcher.mark()
            program = session.start(BROKEN_FORM_PROGRAM, wrapper=harness.traced(log))
            self.addCleanup(program.kill)
            record = session.watcher.wait_for_map(title=NOTICE_TITLE, after=mark, program=program)
            box = x.window(record.window)
            harness.wait_until(lambda: x.has_focus(box), what="the error box to get the focus")
            x.key("Return")
            return program.wait()

        ends = {"EXIT clicked": (exit_clicked, 0), "the error box of a broken form answered": (error_box_answered, 1)}
        for name, (end, status) in ends.items():
            with self.subTest(name):
                log = session.log_path(f"syscalls-{len(name)}")
                self.assertEqual(end(log), status)
                calls = harness.SyscallLog(log)
                self.assertGreater(calls.x_connections, 0, f"the program's X connections in {log}")
                self.assertEqual(calls.x_connections_closed, calls.x_connections,
                                 "the X connections the program closed itself before it ended")


class WithoutWindowManager(ClosingChecks, SessionCase):
    window_manager = None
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
    """"Value 1" and "EXIT" in one batch, queued while the program is
    stopped, so that all of it has reached the program before it can act on
    any: the read request is pending while the window closes. EXIT came
    before the worker could hand its notice over, so the close wins every
    run: the program ends with status 0 and no notice ever appears."""

    accessibility = False
    RUNS = 20

    def test_no_notice_after_the_main_window_closed(self):
        # Keys, so that Qt keeps the batch's order (see X11.queue_click):
        # space on Value 1 (it has the focus), Tab twice to EXIT, space.
        batch = ["space", "Tab", "Tab", "space"]
        watcher, x = self.session.watcher, self.session.x
        times = []
        for run in range(self.RUNS):
            with self.subTest(run=run):
                running = self.launch()
                with harness.frozen(running.program):
                    for key in batch:
                        x.queue_key(key)
                    x.flush()
                started = time.monotonic()
                try:
                    harness.wait_until(lambda: not running.program.running() or watcher.notices(running.started_at),
                                       what="the program to end")
                except TimeoutError:
                    self.fail(f"still running {harness.TIMEOUT:.0f} s after the batch ({program_state(running, x)});"
                              f" windows: {watcher.records(running.started_at)}")
                times.append(time.monotonic() - started)
                if running.program.running():
                    self.fail(f"a notice came though EXIT came first ({program_state(running, x)});"
                              f" windows: {watcher.records(running.started_at)}")
                status = running.exit_status()
                self.assertEqual(status, 0, running.program.stderr())
                self.assertEqual(running.program.stderr(), "", "nothing on stderr")
                self.assertEqual(watcher.notices(running.started_at), [], "no notice")
                watcher.wait_for_unmap(running.window.id, after=running.started_at)
        print(f"\n{self.RUNS} runs: exit {statistics.median(times) * 1000:.0f} ms median,"
              f" {max(times) * 1000:.0f} ms at most after the batch")


class PressesRacingExit(SessionCase):
    """"Value 1" and then "EXIT" pressed through the accessibility bus, as
    switch access and voice control press them, both queued while the
    program is stopped. Qt makes each press a click 100 ms later, EXIT's
    after the worker could have asked for its notice; the presses keep their
    order all the same: the program ends with status 0 and no notice comes."""

    RUNS = 20

    def test_no_notice_after_exit_pressed(self):
        atspi, watcher = self.session.atspi, self.session.watcher
        for run in range(self.RUNS):
            with self.subTest(run=run):
                running = self.launch()
                buttons = {atspi.name(c): c for c in atspi.descendants(running.form) if atspi.role(c) == "push button"}
                presses = [atspi.action(buttons[caption]) for caption in ("Value 1", "EXIT")]
                with harness.frozen(running.program):
                    atspi.send(*presses)
                harness.wait_until(lambda: not running.program.running() or watcher.notices(running.started_at),
                                   what="the program to end")
                if running.program.running():
                    self.fail(f"a notice came though EXIT was pressed before it could"
                              f" ({program_state(running, self.session.x)});"
                              f" windows: {watcher.records(running.started_at)}")
                self.assertEqual(running.exit_status(), 0, running.program.stderr())
                self.assertEqual(watcher.notices(running.started_at), [], "no notice")
                self.assertEqual(running.program.stderr(), "", "nothing on stderr")
