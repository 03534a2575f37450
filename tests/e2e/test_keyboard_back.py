#!/usr/bin/python3
"""The keyboard goes back to the notice when the main window it blocks is
given the keyboard directly, so that Return, Space and Escape still
dismiss the notice."""

from Xlib import X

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
    as xdotool) gives Form1 the X focus, with no time, as such tools do; but
    only to a notice on the screen: one that is minimised alone (unmapped,
    as a window manager does it) cannot take the keyboard, and asking the
    server to give it would be refused."""

    window_manager = None
    accessibility = False

    def test_keys_dismiss_the_notice_after_form1_is_given_the_focus(self):
        ways = {
            "the notice up": self.focus_blocked,
            "the notice minimised alone, then restored": self.focus_blocked_while_the_notice_is_minimised,
        }
        for name, way in ways.items():
            with self.subTest(name):
                log = self.session.log_path(f"syscalls-{len(name)}")
                running = self.launch(wrapper=harness.traced(log))
                self.off_the_screen = []  # (notice, first ping, last ping) while the notice was minimised
                keys_still_dismiss_the_notice(self, running, lambda read, running=running, way=way: way(running, read))
                running.click("EXIT")
                self.assertEqual(running.exit_status(), 0)
                calls = harness.SyscallLog(log)
                for notice, first, last in self.off_the_screen:
                    asked = calls.focus_asked_between_pings(self.session.x.atom("_NET_WM_PING"), first, last)
                    self.assertNotIn(notice, asked, f"the program asked for the keyboard to go to the notice"
                                                    f" 0x{notice:x} while it was off the screen")

    def focus_blocked(self, running, read):
        x = self.session.x
        notice = x.window(read.window)
        # The notice took the keyboard as it came up; only then is Form1
        # given it, or the notice's own request would win anyway.
        harness.wait_until(lambda: x.input_focus() == notice.id, what="the keyboard on the notice")
        x.focus(running.window)
        harness.wait_until(lambda: x.input_focus() == notice.id,
                           what=f"the keyboard back on the notice (on 0x{x.input_focus() or 0:x})")

    def focus_blocked_while_the_notice_is_minimised(self, running, read):
        x = self.session.x
        notice = x.window(read.window)
        harness.wait_until(lambda: x.input_focus() == notice.id, what="the keyboard on the notice")
        notice.unmap()
        x.flush()
        harness.wait_until(lambda: not x.viewable(notice), what="the notice off the screen")
        first = x.round_trip(running.window)
        x.focus(running.window)
        # Once the program has answered these, it has acted on the focus
        # change and then on the property change it may have asked for on it
        # (see ModalKeyboard): what it asked for meanwhile is in its requests.
        x.round_trip(running.window)
        last = x.round_trip(running.window)
        self.off_the_screen.append((notice.id, first, last))
        self.assertEqual(x.input_focus(), running.window.id, "the keyboard stays on Form1")
        # Restored, as a task bar does it: mapped again and given the
        # keyboard (which the program may have given it already).
        notice.map()
        x.flush()
        harness.wait_until(lambda: x.viewable(notice), what="the notice back on the screen")
        notice.set_input_focus(X.RevertToParent, X.CurrentTime)
        x.flush()
        harness.wait_until(lambda: x.input_focus() == notice.id, what="the keyboard on the restored notice")
        # The notice's own unmap and map are behind: its dismissal comes after.
        self.session.watcher.barrier(x)
        return self.session.watcher.mark()
