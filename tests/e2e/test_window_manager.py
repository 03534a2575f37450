#!/usr/bin/python3
"""Whatever a person or the window manager does to the windows while "Read."
is up, the notice can still be answered, the request was served once, and
EXIT then ends the program."""

from Xlib import X

import harness
from cases import SessionCase, centre
from harness import NOTICE_TITLE


def wait_unmapped(running, windows, after):
    for window in windows:
        running.watcher.wait_for_unmap(window.id, after=after)


def wait_mapped(running, windows, after):
    """Waits until each of `windows` has been mapped again since `after`, is
    viewable and is shown whole (see X11.shows_whole)."""
    x = running.x
    for window in windows:
        running.watcher.wait_for(
            lambda records, window=window: any(r.kind == "map" and r.window == window.id for r in records[after:]),
            what=f"window 0x{window.id:x} to map again")
        harness.wait_until(lambda window=window: x.viewable(window), what=f"window 0x{window.id:x} viewable")
        harness.wait_until(lambda window=window: x.shows_whole(window),
                           what=f"the frame of 0x{window.id:x} to show all of it")


def click_title_bar(x, window):
    left, top, width, _ = x.client_geometry(window)
    x.click(left + width // 2, top - x.frame_extents(window)[2] // 2)


def gone_and_back(running, notice, away, back):
    """away() takes both windows off the screen, back() brings them back.
    The program reads of each change before the next comes, as it would
    from a person (who takes seconds)."""
    mark = running.watcher.mark()
    away()
    wait_unmapped(running, (running.window, notice), mark)
    running.x.round_trip(running.window)
    mark = running.watcher.mark()
    back()
    wait_mapped(running, (running.window, notice), mark)
    running.x.round_trip(running.window)


# --- what is done to the windows while the notice is up: each returns once
# it has taken effect ---

def minimise_form1(running, notice, record):
    # openbox takes the notice along, and brings it back with Form1.
    gone_and_back(running, notice, lambda: running.x.minimise(running.window),
                  lambda: running.x.activate(running.window))


def hide_form1(running, notice, record):
    # The EWMH way to the same: _NET_WM_STATE_HIDDEN asked for.
    x = running.x
    gone_and_back(running, notice, lambda: x.change_state(running.window, True, "_NET_WM_STATE_HIDDEN"),
                  lambda: x.activate(running.window))


def minimise_the_notice(running, notice, record):
    # The notice's own minimise; openbox takes its owner along too.
    gone_and_back(running, notice, lambda: running.x.minimise(notice), lambda: running.x.activate(notice))


def move_to_another_desktop(running, notice, record):
    # Form1 sent to the second desktop (the notice goes with it) and back.
    x = running.x
    gone_and_back(running, notice, lambda: x.move_to_desktop(running.window, 1),
                  lambda: x.move_to_desktop(running.window, 0))
    # openbox gives back no keyboard with them: the person clicks the notice.
    click_title_bar(x, notice)


def show_another_desktop(running, notice, record):
    x = running.x
    gone_and_back(running, notice, lambda: x.show_desktop(1), lambda: x.show_desktop(0))
    running.case.assertEqual(x.current_desktop(), 0)


def shade_the_notice(running, notice, record):
    x = running.x
    for shaded in (True, False):
        x.change_state(notice, shaded, "_NET_WM_STATE_SHADED")
        harness.wait_until(lambda shaded=shaded: ("_NET_WM_STATE_SHADED" in x.states(notice)) == shaded,
                           what=f"the notice {'shaded' if shaded else 'unshaded'}")
        x.round_trip(notice)


def replace_the_window_manager(running, notice, record):
    # A new openbox takes over the screen (openbox --replace): the old one
    # lets go of every window, the new one frames them anew.
    session, x = running.session, running.x
    old = x.window_manager_check()
    mark = running.watcher.mark()
    session.spawn(f"openbox-replacing-{old:x}", ["openbox", "--replace", "--sm-disable"])
    harness.wait_until(lambda: x.window_manager_check() not in (None, old) and x.window_manager_running(),
                       what="the new openbox to manage the screen")
    # It has framed every window before it answers; once the watcher has
    # seen that, the notice's latest showing is the new frame's.
    x.wait_for_window_manager_answers()
    running.watcher.barrier(x)
    wait_mapped(running, (running.window, notice), mark)
    for window in (running.window, notice):
        running.case.assertNotEqual(window.query_tree().parent.id, x.root.id, "framed by the new openbox")
    # Nobody has the keyboard now: the person clicks the notice.
    click_title_bar(x, notice)


def click_the_blocked_form1(running, notice, record):
    # On "Value 2": a click kept for later would be a write request after
    # the dismissal.
    x = running.x
    x.click(*centre(running.button_box("Value 2")))
    x.pointer_let_go()
    # Read by the program before the dismissal is sent: Qt does not keep a
    # click's order behind the keys that follow it (see X11.queue_click).
    x.round_trip(running.window)


def switch_away_and_back(running, notice, record):
    # Another program's window takes the keyboard; then Form1 is picked in
    # the task bar (or with Alt+Tab).
    x = running.x
    other = x.root.create_window(40, 40, 200, 100, 0, X.CopyFromParent)
    other.set_wm_class("other-program", "Other-program")
    other.set_wm_name("another program")
    running.case.addCleanup(lambda: (other.destroy(), x.flush()))
    other.map()
    x.flush()
    harness.wait_until(lambda: x.viewable(other) and x.has_focus(other), what="the other window to get the keyboard")
    x.activate(running.window)


def close_the_notice(running, notice, record):
    # The window manager's close (its title bar's X): that answers it.
    x = running.x
    x.close_window(notice)
    running.watcher.wait_for_unmap(notice.id, after=record.seq)


CASES = {
    "Form1 minimised, then picked in the task bar": minimise_form1,
    "Form1 hidden (_NET_WM_STATE_HIDDEN), then picked in the task bar": hide_form1,
    "the notice minimised, then picked in the task bar": minimise_the_notice,
    "both sent to another desktop and back": move_to_another_desktop,
    "another desktop shown, then this one again": show_another_desktop,
    "the notice shaded and unshaded": shade_the_notice,
    "the window manager replaced": replace_the_window_manager,
    "a click on the blocked Form1": click_the_blocked_form1,
    "another window given the keyboard, then Form1 picked": switch_away_and_back,
}


class WhateverHappensToTheNotice(SessionCase):
    def test_the_notice_is_answered_once_and_exit_works(self):
        rows = [(name, action, how) for name, action in CASES.items() for how in ("OK", "Return")]
        rows.append(("the notice closed by the window manager", close_the_notice, None))
        for name, action, how in rows:
            with self.subTest(name, dismissed_by=how or "the close itself"):
                running = self.launch()
                try:
                    self.check(running, action, how)
                finally:
                    running.program.kill()  # A stuck one would leave its notice to the next row.

    def check(self, running, action, how):
        watcher, x = self.session.watcher, self.session.x
        mark = watcher.mark()
        running.click("Value 1")
        record = running.expect_notice(mark, "Read.")
        notice = x.window(record.window)
        action(running, notice, record)
        if how is not None:
            self.assertTrue(running.program.running(), running.program.stderr())
            self.assertTrue(x.viewable(notice), "the notice is on screen to be answered")
            harness.wait_until(lambda: x.has_focus(notice),
                               what=f"the keyboard on the notice (it is on 0x{x.input_focus() or 0:x})")
            self.wait_box_in_place(running, notice)
            # Its latest showing, which the dismissal must end.
            watcher.barrier(x)
            shown = [r for r in watcher.records(mark) if r.kind == "map" and r.window == notice.id][-1]
            running.dismiss(shown, how)
        # Served once: the one notice window came and went (and back, with
        # its owner), and nothing is asked for after it was answered.
        self.assertEqual({r.window for r in watcher.notices(mark)}, {notice.id})
        running.expect_quiet(watcher.mark())
        self.assertTrue(x.viewable(running.window), "Form1 is still up")
        harness.wait_until(lambda: x.shows_whole(running.window), what="Form1's frame to show all of it")
        exit_mark = watcher.mark()
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0, running.program.stderr())
        self.assertEqual(watcher.notices(exit_mark), [], "no notice after EXIT")

    def wait_box_in_place(self, running, notice):
        """Waits until the toolkit places the box where the X server has it
        (a frame that came back or changed moves it) and its frame shows all
        of it, so that OK is clicked where AT-SPI says it is and the click
        reaches it."""
        atspi, x = self.session.atspi, self.session.x

        def in_place():
            dialogs = atspi.dialogs(running.app)
            return (len(dialogs) == 1 and atspi.extents(dialogs[0]) == x.client_geometry(notice)
                    and x.shows_whole(notice))

        harness.wait_until(in_place, what="the box's place as the toolkit sees it to match the screen")
        self.assertEqual(x.title(notice), NOTICE_TITLE)
