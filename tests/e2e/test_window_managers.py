#!/usr/bin/python3
"""The window, its notices and the keyboard under the window managers people
run besides openbox: fluxbox, which lists the frame question among what it
supports but never answers it, and KDE Plasma's KWin, which does not take it
and tells the frame only once it has mapped the window; and the frame under
GNOME's mutter, which answers the question, often late. Under each, and
under openbox, the frame is the form's, and the program's GUI thread never
waited for a time: no sleep or timed wait at all before it asked for Form1 to
be mapped (where the answer to the frame question is late, it waits in its
event loop for the window manager's events, with no time limit), and no
timed poll on an X connection after (read from its system calls, not from
the clock)."""

import re

import harness
from cases import FORM_BOUNDS, SessionCase, overlaps, wait_fitted_to_its_frame
from harness import BUTTONS, TEXT
from test_notices import keys_still_dismiss_the_notice
from test_window import Layout


class FramedByAWindowManager(Layout, SessionCase):
    # Whether the window manager gives Form1 a title bar.
    title_bar = True
    # Whether the window manager answers the frame question, so that Form1
    # is made at the client size its frame leaves, before its map, however
    # late the answer comes.
    sized_before_the_map = False

    def setUp(self):
        self.addCleanup(self.check_no_other_program_managed)

    def frame_it_answers(self, x, given):
        """The frame the window manager says it will give, for the program's
        class: the one it gives."""
        return given

    def press_exit(self, running):
        running.click("EXIT")

    def check_no_other_program_managed(self):
        """A window of another program on the desktop (fluxbox's wallpaper
        command reports a missing wallpaper setter in one) may take the
        keyboard that the notices are checked for. Read once the program has
        gone: what the window manager still manages is somebody else's."""
        x = self.session.x
        others = [(x.title(window), x.wm_class(window)) for window in map(x.window, x.client_list())]
        # A window gone while it was read has no class.
        others = [other for other in others if other[1] is not None and harness.PROGRAM_CLASS not in other[1]]
        self.assertEqual(others, [], f"windows of other programs under {self.window_manager}")

    def test_frame_as_designed_with_no_timed_wait(self):
        log = self.session.log_path(f"syscalls-{type(self).__name__}")
        running = self.launch(wrapper=harness.traced(log))
        x = self.session.x
        wait_fitted_to_its_frame(self, x, running.window)
        left, right, top, bottom = x.frame_extents(running.window)
        if self.title_bar:
            self.assertGreater(top, 0, f"{self.window_manager} gives Form1 a title bar")
        else:
            self.assertEqual((left, right, top, bottom), (0, 0, 0, 0), "Form1 framed with no decorations")
        fx, fy, width, height = FORM_BOUNDS
        self.assertEqual(x.client_geometry(running.window),
                         (fx + left, fy + top, width - left - right, height - top - bottom),
                         "the client area is the frame less its extents")
        self.check_buttons(running)
        self.press_exit(running)
        self.assertEqual(running.exit_status(), 0)
        calls = harness.SyscallLog(log)
        self.assertIsNotNone(calls.main_thread, f"the program's start in {log}")
        self.assertGreater(calls.x_connections, 0, f"the program's X connections in {log}")
        waits = calls.waits_of_main_thread_before_map(running.window.id)
        self.assertEqual(len(waits), 0, f"under {self.window_manager}, the GUI thread slept or waited with a time"
                                        f" limit before Form1 was mapped: {waits[:3]}")
        self.assertEqual(calls.timed_waits_of_main_thread(), [],
                         f"the GUI thread waited for {self.window_manager} on an X connection")
        if self.sized_before_the_map:
            left, right, top, bottom = self.frame_it_answers(x, (left, right, top, bottom))
            self.assertEqual(calls.size_asked_before_map(running.window.id),
                             (width - left - right, height - top - bottom),
                             f"Form1's client size as it asked to be mapped under {self.window_manager}: sized for"
                             f" another frame than its answer {(left, right, top, bottom)}")


class UnderAWindowManager(FramedByAWindowManager):
    """The frame, and the notices and the keyboard on them."""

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
        self.press_exit(running)
        self.assertEqual(running.exit_status(), 0)
        self.assertEqual(watcher.notices(exit_mark), [], "no notice after EXIT")

    def test_keys_dismiss_the_notice_after_the_blocked_form1_takes_the_keyboard(self):
        x = self.session.x

        def clicked(running, notice):
            # Off the buttons (see test_notices) and off the notice, which
            # the window manager may have put over Form1: a click to focus
            # the window.
            left, top, width, height = x.client_geometry(running.window)
            spots = [(left + 60, top + 120), (left + 10, top + height - 10), (left + width - 10, top + 60)]
            covered = [x.frame_geometry(notice), *(running.button_box(caption) for caption in BUTTONS)]
            spot = next((spot for spot in spots if not any(overlaps((*spot, 1, 1), box) for box in covered)), None)
            self.assertIsNotNone(spot, f"a spot of Form1 {x.client_geometry(running.window)} that the notice"
                                       f" {x.frame_geometry(notice)} leaves free")
            x.click(*spot)
            x.pointer_let_go()

        ways = {
            "_NET_ACTIVE_WINDOW": lambda running, notice: x.activate(running.window),
            "XSetInputFocus": lambda running, notice: x.focus(running.window),
            "a click": clicked,
        }
        for name, activate in ways.items():
            with self.subTest(name):
                running = self.launch()

                def activate_blocked(read, running=running, activate=activate):
                    notice = x.window(read.window)
                    harness.wait_until(lambda: x.has_focus(notice), what="the keyboard on the notice")
                    activate(running, notice)
                    self.session.watcher.barrier(x)
                    harness.wait_until(lambda: x.has_focus(notice),
                                       what=f"the keyboard back on the notice (on 0x{x.input_focus() or 0:x})")

                keys_still_dismiss_the_notice(self, running, activate_blocked)


class Openbox(UnderAWindowManager):
    window_manager = "openbox"
    sized_before_the_map = True


def openbox_rule_for_the_program():
    """openbox's configuration as it comes, with a rule for the program's
    main windows: no decorations (and no border, so that their frame is
    empty)."""
    with open("/etc/xdg/openbox/rc.xml") as stock:
        rc = stock.read()
    rule = (f'<application class="{harness.PROGRAM_CLASS}" type="normal"><decor>no</decor></application>\n'
            '</applications>')
    rc, borders = re.subn(r"<keepBorder>yes</keepBorder>", "<keepBorder>no</keepBorder>", rc)
    rc, rules = re.subn(r"</applications>", rule, rc)
    if (borders, rules) != (1, 1):
        raise RuntimeError("/etc/xdg/openbox/rc.xml has no <keepBorder>yes</keepBorder> or no <applications>"
                           " section to add the rule to")
    return {"openbox/rc.xml": rc}


class OpenboxRuleForTheProgram(UnderAWindowManager):
    """openbox told by a rule for the program's class to leave its main
    windows undecorated: the window manager applies its rules to the frame
    question's stand-in too, by its WM_CLASS, and the window is made for an
    empty frame from the start, not fitted after its map."""

    window_manager = "openbox"
    title_bar = False
    sized_before_the_map = True

    @classmethod
    def session_config(cls):
        return openbox_rule_for_the_program()


class Fluxbox(UnderAWindowManager):
    window_manager = "fluxbox"


class KWin(UnderAWindowManager):
    window_manager = "kwin_x11"


class Mutter(FramedByAWindowManager):
    """GNOME's window manager, which answers the frame question, the first
    time after it starts often only once the program has made its window
    (with the frame it will give under mutter 43, Debian 12; with an empty
    one under mutter 48, Debian 13): the frame alone (the notices under it are not
    checked here)."""

    window_manager = "mutter"
    sized_before_the_map = True

    def frame_it_answers(self, x, given):
        # mutter 48 answers with an empty frame, and gives a title bar at
        # the map: asked again now.
        return x.wait_for_window_manager_answers()

    def press_exit(self, running):
        # Under mutter 48 an XTest click on EXIT right after the fit does
        # not always reach the program (about one run in three on two busy
        # cores; an AT-SPI Press then ends it): the clicks under mutter are
        # not what this case checks.
        atspi = self.session.atspi
        buttons = {atspi.name(c): c for c in atspi.descendants(running.form) if atspi.role(c) == "push button"}
        atspi.send(atspi.action(buttons["EXIT"]))


if __name__ == "__main__":
    import unittest

    unittest.main()
