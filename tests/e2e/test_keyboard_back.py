#!/usr/bin/python3
"""The keyboard goes back to the notice when the main window it blocks is
given the keyboard directly, so that Return, Space and Escape still
dismiss the notice."""

import harness
from cases import SessionCase
from test_notices import keys_still_dismiss_the_notice


class UnderOpenbox(SessionCase):
    """Form1 picked in a task bar, or given the X focus by another program,
    while "Read." is up."""

    accessibility = False

    def test_keys_dismiss_the_notice_after_form1_is_activated(self):
        x = self.session.x
        ways = {
            "_NET_ACTIVE_WINDOW": lambda running: x.activate(running.window),
            "XSetInputFocus": lambda running: x.focus(running.window),
        }
        for name, activate in ways.items():
            with self.subTest(name):
                running = self.launch()

                def activate_blocked(read, running=running, activate=activate):
                    activate(running)
                    harness.wait_until(lambda: x.has_focus(x.window(read.window)),
                                       what=f"the keyboard back on the notice (on 0x{x.input_focus() or 0:x})")

                keys_still_dismiss_the_notice(self, running, activate_blocked)


class WithoutWindowManager(SessionCase):
    """No window manager to hand the keyboard to the modal notice: the
    program must take it back itself when another program (or a tool such
    as xdotool) gives Form1 the X focus, with no time, as such tools do."""

    window_manager = None
    accessibility = False

    def test_keys_dismiss_the_notice_after_form1_is_given_the_focus(self):
        x = self.session.x
        running = self.launch()

        def focus_blocked(read):
            notice = x.window(read.window)
            # The notice took the keyboard as it came up; only then is
            # Form1 given it, or the notice's own request would win anyway.
            harness.wait_until(lambda: x.input_focus() == notice.id, what="the keyboard on the notice")
            x.focus(running.window)
            harness.wait_until(lambda: x.input_focus() == notice.id,
                               what=f"the keyboard back on the notice (on 0x{x.input_focus() or 0:x})")

        keys_still_dismiss_the_notice(self, running, focus_blocked)
