#!/usr/bin/python3
"""The window, its notices and the keyboard under the window managers people
run besides openbox: fluxbox, which lists the frame question among what it
supports but never answers it, and KDE Plasma's KWin, which does not take it
and tells the frame only once it has mapped the window. Under each, and
under openbox, the frame is the form's, and the program's GUI thread never
waited for the window manager: no sleep or timed wait at all before it asked
for Form1 to be mapped, and no timed poll on an X connection after (read from
its system calls, not from the clock)."""

import harness
from cases import FORM_BOUNDS, SessionCase, wait_fitted_to_its_frame
from harness import TEXT
from test_notices import keys_still_dismiss_the_notice
from test_window import Layout


class UnderAWindowManager(Layout, SessionCase):
    def test_frame_as_designed_with_no_wait_for_the_window_manager(self):
        log = self.session.log_path(f"syscalls-{type(self).__name__}")
        running = self.launch(wrapper=harness.traced(log))
        x = self.session.x
        wait_fitted_to_its_frame(self, x, running.window)
        left, right, top, bottom = x.frame_extents(running.window)
        self.assertGreater(top, 0, f"{self.window_manager} gives Form1 a title bar")
        fx, fy, width, height = FORM_BOUNDS
        self.assertEqual(x.client_geometry(running.window),
                         (fx + left, fy + top, width - left - right, height - top - bottom),
                         "the client area is the frame less its extents")
        self.check_buttons(running)
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)
        calls = harness.SyscallLog(log)
        self.assertIsNotNone(calls.main_thread, f"the program's start in {log}")
        self.assertGreater(calls.x_connections, 0, f"the program's X connections in {log}")
        waits = calls.waits_of_main_thread_before_map(running.window.id)
        self.assertEqual(len(waits), 0, f"under {self.window_manager}, the GUI thread slept or waited with a time"
                                        f" limit before Form1 was mapped: {waits[:3]}")
        self.assertEqual(calls.timed_waits_of_main_thread(), [],
                         f"the GUI thread waited for {self.window_manager} on an X connection")

    def test_each_value_button_shows_its_notice_once(self):
        running = self.launch()
        watcher = self.session.watcher
        table = [("Value 1", "OK"), ("Value 2", "Return"), ("Value 1", "window manager"),
                 ("Value 2", "space"), ("Value 1", "Escape")]
        for caption, dismiss in table:
            with self.subTest(caption=caption, dismissed_by=dismiss):
                mark = watcher.mark()
                running.click(caption)
                record = running.expect_notice(mark, TEXT[caption])
                running.dismiss(record, dismiss)
                running.expect_quiet(watcher.mark())
        exit_mark = watcher.mark()
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)
        self.assertEqual(watcher.notices(exit_mark), [], "no notice after EXIT")

    def test_keys_dismiss_the_notice_after_the_blocked_form1_takes_the_keyboard(self):
        x = self.session.x

        def clicked(running):
            # Off the buttons (see test_notices): a click to focus the window.
            left, top, _, _ = x.client_geometry(running.window)
            x.click(left + 60, top + 120)
            x.pointer_let_go()

        ways = {
            "_NET_ACTIVE_WINDOW": lambda running: x.activate(running.window),
            "XSetInputFocus": lambda running: x.focus(running.window),
            "a click": clicked,
        }
        for name, activate in ways.items():
            with self.subTest(name):
                running = self.launch()

                def activate_blocked(read, running=running, activate=activate):
                    notice = x.window(read.window)
                    harness.wait_until(lambda: x.has_focus(notice), what="the keyboard on the notice")
                    activate(running)
                    self.session.watcher.barrier(x)
                    harness.wait_until(lambda: x.has_focus(notice),
                                       what=f"the keyboard back on the notice (on 0x{x.input_focus() or 0:x})")

                keys_still_dismiss_the_notice(self, running, activate_blocked)


class Openbox(UnderAWindowManager):
    window_manager = "openbox"


class Fluxbox(UnderAWindowManager):
    window_manager = "fluxbox"


class KWin(UnderAWindowManager):
    window_manager = "kwin_x11"


if __name__ == "__main__":
    import unittest

    unittest.main()
