#!/usr/bin/python3
"""The main window as it appears: place, size, buttons, icon, keyboard focus."""

import os
import re
import signal

from Xlib import X, Xatom

import harness
from cases import FORM_BOUNDS, PROGRAM, SessionCase, wait_fitted_to_its_frame
from harness import BUTTONS, TEXT

ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "MAINICON.xpm")


def read_xpm(path):
    """(width, height, [ARGB]) of a one-character-per-pixel XPM."""
    with open(path) as stream:
        strings = [line.split('"')[1] for line in stream if line.lstrip().startswith('"')]
    width, height, colours, _ = (int(part) for part in strings[0].split())
    palette = {}
    for entry in strings[1:1 + colours]:
        value = entry[1:].split()[-1]
        palette[entry[0]] = 0 if value == "None" else 0xFF000000 | int(value.lstrip("#"), 16)
    rows = strings[1 + colours:1 + colours + height]
    return width, height, [palette[c] for row in rows for c in row]


def icons(x, window):
    """{(width, height): [ARGB]} from _NET_WM_ICON."""
    prop = window.get_full_property(x.atom("_NET_WM_ICON"), Xatom.CARDINAL)
    values, found = list(prop.value) if prop else [], {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        found[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return found


def themed_openbox(session, theme, extra=()):
    """openbox's command line with `theme` (themerc lines that override the
    stock theme's), or as it comes when `theme` is None."""
    if theme is None:
        return ["openbox", "--sm-disable", *extra]
    home = session.environment()
    theme_dir = os.path.join(home["XDG_DATA_HOME"], "themes", "Fitted", "openbox-3")
    os.makedirs(theme_dir, exist_ok=True)
    with open("/usr/share/themes/Clearlooks/openbox-3/themerc") as stock:
        lines = [line for line in stock if line.split(":")[0].strip() not in theme]
    with open(os.path.join(theme_dir, "themerc"), "w") as themerc:
        themerc.writelines(lines + [f"{key}: {value}\n" for key, value in theme.items()])
    with open("/etc/xdg/openbox/rc.xml") as stock:
        rc = re.sub(r"(<theme>\s*<name>)[^<]*(</name>)", r"\1Fitted\2", stock.read(), count=1)
    rc_path = os.path.join(home["HOME"], "rc.xml")
    with open(rc_path, "w") as stream:
        stream.write(rc)
    return ["openbox", "--sm-disable", "--config-file", rc_path, *extra]


def undecorated_openbox(session, extra=()):
    """openbox's command line with no border in its theme and a rule that
    draws no decorations around any window: the frame it gives is empty."""
    argv = themed_openbox(session, {"border.width": "0"}, extra)
    rc_path = argv[argv.index("--config-file") + 1]
    with open(rc_path) as stream:
        rc = stream.read().replace("<applications>", '<applications><application class="*">'
                                   "<decor>no</decor></application>", 1)
    with open(rc_path, "w") as stream:
        stream.write(rc)
    return argv


# A frame that is a title bar only, no side borders.
TITLE_BAR_ONLY = {"border.width": "0", "window.handle.width": "0", "window.client.padding.width": "0",
                  "window.client.padding.height": "0"}


class Layout:
    """Checks shared by the sessions with and without a window manager."""

    def check_buttons(self, running):
        """The buttons where the design has them in the client area, as a
        screen reader finds them. The toolkit learns where its window went
        from the window manager's notice of the move, which can come after
        the frame is seen in place: the places are read until they agree."""
        x, atspi = self.session.x, self.session.atspi

        def relative_places():
            client_x, client_y, _, _ = x.client_geometry(running.window)
            return {caption: (sx - client_x, sy - client_y, swidth, sheight)
                    for caption, (sx, sy, swidth, sheight) in atspi.push_buttons(running.form).items()}

        try:
            harness.wait_until(lambda: relative_places() == BUTTONS, what="the buttons where the design has them")
        except TimeoutError:
            pass
        seen = relative_places()
        self.assertEqual(sorted(seen), sorted(BUTTONS), "the captions of the push buttons")
        for caption, place in BUTTONS.items():
            with self.subTest(caption):
                self.assertEqual(seen[caption], place)


class WithWindowManager(Layout, SessionCase):
    def test_frame_at_design_bounds_and_buttons_as_designed(self):
        running = self.launch()
        x = self.session.x
        wait_fitted_to_its_frame(self, x, running.window)
        extents = x.frame_extents(running.window)
        self.assertEqual(x.title(running.window), "Form1")
        # A screen reader meets the main window as a window, by its caption.
        self.assertEqual(self.session.atspi.role(running.form), "frame")
        left, right, top, bottom = extents
        fx, fy, fwidth, fheight = FORM_BOUNDS
        self.assertEqual(x.client_geometry(running.window),
                         (fx + left, fy + top, fwidth - left - right, fheight - top - bottom),
                         "the client area is the frame less its extents")
        self.check_buttons(running)

    def test_buttons_answer_real_clicks_at_their_design_corners(self):
        # Independent of what the toolkit reports: clicks placed from the
        # design table alone, one pixel inside opposite corners.
        running = self.launch()
        client_x, client_y, _, _ = self.session.x.client_geometry(running.window)
        for caption in ("Value 1", "Value 2"):
            bx, by, width, height = BUTTONS[caption]
            for dx, dy in ((1, 1), (width - 2, height - 2)):
                with self.subTest(caption=caption, at=(dx, dy)):
                    mark = self.session.watcher.mark()
                    self.session.x.click(client_x + bx + dx, client_y + by + dy)
                    record = running.expect_notice(mark, TEXT[caption])
                    running.dismiss(record)
        bx, by, width, height = BUTTONS["EXIT"]
        self.session.x.click(client_x + bx + width - 2, client_y + by + 1)
        self.assertEqual(running.exit_status(), 0)

    def test_window_icon_is_the_program_icon(self):
        running = self.launch()
        width, height, pixels = read_xpm(ICON)
        found = icons(self.session.x, running.window)
        self.assertIn((width, height), found, f"icon sizes offered: {sorted(found)}")
        shown = found[(width, height)]
        # Transparent pixels may carry any colour; the rest must match.
        self.assertEqual([p if p >> 24 else 0 for p in shown], pixels)


class WithoutWindowManager(Layout, SessionCase):
    window_manager = None

    def test_client_area_at_design_bounds_and_buttons_as_designed(self):
        running = self.launch()
        self.assertEqual(self.session.x.client_geometry(running.window), FORM_BOUNDS)
        self.check_buttons(running)


class LateWindowManager(SessionCase):
    """A window manager that is slow to answer, as at login: openbox stopped
    as the program starts, and let run again once the program has built its
    form (its worker thread runs). Where it lists the frame question, Form1
    is made only once it has answered, at the size its frame leaves; where
    it does not take the question (struck from _NET_SUPPORTED while it is
    stopped, as a window manager that does not list it), Form1 is made at
    once and fitted once it is managed. Either way the GUI thread never
    slept or waited with a time limit before Form1's map (read from its
    system calls)."""

    window_manager = None
    accessibility = False
    # themerc lines that override the stock theme's, or None for openbox as it comes.
    theme = None
    # Each row: whether openbox still lists the frame question.
    ROWS = {"the frame question listed": True, "the frame question not taken": False}

    def openbox_argv(self):
        return themed_openbox(self.session, self.theme)

    def test_window_is_fitted_to_its_frame_once_the_window_manager_answers(self):
        for name, listed in self.ROWS.items():
            with self.subTest(name):
                self.check_late_window_manager(listed)

    def check_late_window_manager(self, listed):
        session, x = self.session, self.session.x
        openbox = session.spawn(f"openbox-{'listed' if listed else 'not-taken'}", self.openbox_argv())
        self.addCleanup(harness.stop_group, openbox)
        x.wait_for_window_manager_answers()
        os.kill(openbox.pid, signal.SIGSTOP)
        log = session.log_path(f"syscalls-{type(self).__name__}-{listed}")
        try:
            if not listed:
                supported = x.root.get_full_property(x.atom("_NET_SUPPORTED"), Xatom.ATOM).value
                x.root.change_property(x.atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                                       [atom for atom in supported
                                        if atom != x.atom("_NET_REQUEST_FRAME_EXTENTS")])
                x.flush()
            program = session.start(PROGRAM, wrapper=harness.traced(log))
            self.addCleanup(program.kill)
            if listed:
                # The form has been placed, with no answer, before openbox
                # can give one.
                def worker_runs():
                    if not program.running():
                        raise RuntimeError(f"the program ended before its worker started: {program.stderr()}")
                    # strace runs the program as its child.
                    with open(f"/proc/{program.pid}/task/{program.pid}/children") as children:
                        return any(harness.threads_named(int(child), "Thread_1") for child in children.read().split())

                harness.wait_until(worker_runs, what="the program's worker thread to start")
            else:
                # It cannot be mapped while openbox is stopped.
                window = self.made_form1()
                self.before_the_window_manager_answers(window)
        finally:
            os.kill(openbox.pid, signal.SIGCONT)
        if listed:
            window = self.made_form1()
        wait_fitted_to_its_frame(self, x, window)
        extents = x.frame_extents(window)
        self.check_frame(extents)
        x.close_window(window)
        self.assertEqual(program.wait(), 0, program.stderr())
        calls = harness.SyscallLog(log)
        waits = calls.waits_of_main_thread_before_map(window.id)
        self.assertEqual(len(waits), 0, f"the GUI thread slept or waited with a time limit before Form1 was"
                                        f" mapped, openbox stopped: {waits[:3]}")
        if listed:
            left, right, top, bottom = extents
            _, _, width, height = FORM_BOUNDS
            self.assertEqual(calls.size_asked_before_map(window.id), (width - left - right, height - top - bottom),
                             f"Form1's client size as it asked to be mapped: made before openbox answered with"
                             f" the frame {extents}")
        harness.stop_group(openbox)

    def made_form1(self):
        x = self.session.x
        return harness.wait_until(lambda: next(iter(x.find_windows(title="Form1", viewable=False)), None),
                                  what="Form1 to be made")

    def before_the_window_manager_answers(self, window):
        """Where openbox does not take the question: Form1 made, not managed yet."""

    def check_frame(self, extents):
        pass


class LateWindowManagerEmptyFrameFirst(LateWindowManager):
    """The same with the frame told in two steps: openbox, slow to start,
    can set an empty _NET_FRAME_EXTENTS as it begins to manage the window
    and the real one after it. The window must end fitted to the real frame,
    and where the form puts it (fitted to the empty one, it is too tall for
    the screen, and openbox moves it up). Only where openbox does not take
    the frame question: Form1 is made before it is managed."""

    ROWS = {"the frame question not taken": False}

    def before_the_window_manager_answers(self, window):
        x = self.session.x
        window.change_property(x.atom("_NET_FRAME_EXTENTS"), Xatom.CARDINAL, 32, [0, 0, 0, 0])
        # The program has read the empty frame before openbox runs again.
        x.round_trip(window)


class LateWindowManagerTitleBarOnly(LateWindowManager):
    """The same with a frame that is a title bar only, no side borders."""

    theme = TITLE_BAR_ONLY

    def check_frame(self, extents):
        left, right, top, _ = extents
        self.assertEqual((left, right), (0, 0), f"the frame {extents} has side borders")
        self.assertGreater(top, 0, f"the frame {extents} has no title bar")


class StaleWindowManagerMarker(SessionCase):
    """A window manager that died leaves its marker on the root window, naming
    a window that is gone or that no longer names itself. The program takes
    that for what it is, no window manager, at once: its GUI thread never
    waits on an X connection for a frame that nobody will send. The waits
    are read from the program's system calls, not from the clock."""

    window_manager = None
    accessibility = False

    def mark_root(self, named):
        x = self.session.x
        x.root.change_property(x.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [named])
        x.flush()

    def check_taken_for_no_window_manager(self):
        log = self.session.log_path(f"syscalls-{self._testMethodName}")
        running = self.launch(wrapper=harness.traced(log))
        self.assertEqual(self.session.x.client_geometry(running.window), FORM_BOUNDS)
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)
        calls = harness.SyscallLog(log)
        self.assertIsNotNone(calls.main_thread, f"the program's start in {log}")
        self.assertGreater(calls.x_connections, 0, f"the program's X connections in {log}")
        waits = calls.waits_of_main_thread_before_map(running.window.id)
        self.assertEqual(len(waits), 0, f"the GUI thread slept or waited with a time limit before Form1"
                                        f" was mapped: {waits[:3]}")
        self.assertEqual(calls.timed_waits_of_main_thread(), [],
                         "the GUI thread waited for a window manager's answer: it took the marker for one")

    def test_marker_naming_a_window_that_is_gone(self):
        gone = self.session.x.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        gone.destroy()
        self.mark_root(gone.id)
        self.check_taken_for_no_window_manager()

    def test_marker_naming_a_window_that_does_not_name_itself(self):
        x = self.session.x
        other = x.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.addCleanup(lambda: (other.destroy(), x.flush()))
        other.change_property(x.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [x.root.id])
        self.mark_root(other.id)
        self.check_taken_for_no_window_manager()


class WindowManagerAfterTheWindow(SessionCase):
    """At login a program can start before the window manager has claimed
    the screen: it finds none, and the one that comes frames its window."""

    window_manager = None
    accessibility = False

    def test_window_is_fitted_to_its_frame_when_the_window_manager_starts_after_it(self):
        session = self.session
        program = session.start(PROGRAM)
        self.addCleanup(program.kill)
        window = session.wait_for_window("Form1", program)
        self.assertEqual(session.x.client_geometry(window), FORM_BOUNDS, "unframed, the client is the whole")
        session.spawn("openbox", ["openbox", "--sm-disable"])
        wait_fitted_to_its_frame(self, session.x, window)


class FrameChangesLater(SessionCase):
    """The fit to the frame is for the start: once the window has been
    framed and fitted, what the user or the window manager does to it later
    stays, whatever becomes of the frame."""

    accessibility = False

    def settled(self, window, frame):
        """Waits for Form1's frame to be `frame`; then checks it stays so once
        the program has read every event that followed, and the window
        manager has done whatever the program asked of it since."""
        x = self.session.x
        harness.wait_until(lambda: x.frame_geometry(window) == frame,
                           what=f"Form1's frame at {frame} (it is {x.frame_geometry(window)})")
        x.round_trip(window)
        x.wait_for_window_manager_answers()
        self.assertEqual(x.frame_geometry(window), frame, "Form1 was moved or resized back")

    def test_maximised_and_back(self):
        running = self.launch()
        x = self.session.x
        wait_fitted_to_its_frame(self, x, running.window)
        maximised = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
        for add, frame in ((True, (0, 0, 1024, 768)), (False, FORM_BOUNDS)):
            with self.subTest("maximised" if add else "restored"):
                # openbox takes the borders off a maximised window: the frame changes.
                x.ask_window_manager(running.window, "_NET_WM_STATE",
                                     [1 if add else 0, x.atom(maximised[0]), x.atom(maximised[1]), 2])
                self.settled(running.window, frame)

    def test_sized_by_the_user_then_framed_anew(self):
        running = self.launch()
        session, x = self.session, self.session.x
        wait_fitted_to_its_frame(self, x, running.window)
        # A pager's move and resize (_NET_MOVERESIZE_WINDOW, source 2): the
        # frame's corner at (100, 120), the client 300 x 250.
        flags = (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12)
        x.ask_window_manager(running.window, "_NET_MOVERESIZE_WINDOW", [flags, 100, 120, 300, 250])
        harness.wait_until(lambda: x.client_geometry(running.window)[2:] == (300, 250),
                           what="Form1 resized by the user")
        # Another window manager, whose frame is a title bar only, takes over.
        old = x.window_manager_check()
        session.spawn("openbox-replacing", themed_openbox(session, TITLE_BAR_ONLY, ["--replace"]))
        harness.wait_until(lambda: x.window_manager_check() not in (None, old) and x.window_manager_running(),
                           what="the new openbox to manage the screen")
        x.wait_for_window_manager_answers()
        harness.wait_until(lambda: x.frame_extents(running.window)[:2] == (0, 0),
                           what="Form1 framed anew, with no side borders")
        self.settled(running.window, x.frame_geometry(running.window))
        self.assertEqual(x.client_geometry(running.window)[2:], (300, 250), "the size the user gave it")


    def test_moved_by_the_user_in_an_empty_frame_then_framed_anew(self):
        session, x = self.session, self.session.x
        old = x.window_manager_check()
        session.spawn("openbox-undecorated", undecorated_openbox(session, ["--replace"]))
        harness.wait_until(lambda: x.window_manager_check() not in (None, old) and x.window_manager_running(),
                           what="the openbox without decorations to manage the screen")
        x.wait_for_window_manager_answers()
        running = self.launch()
        harness.wait_until(lambda: x.frame_extents(running.window) == (0, 0, 0, 0),
                           what=f"Form1 framed with no decorations (its frame: {x.frame_extents(running.window)})")
        # A pager's move (_NET_MOVERESIZE_WINDOW, x and y, source 2).
        x.ask_window_manager(running.window, "_NET_MOVERESIZE_WINDOW", [(1 << 8) | (1 << 9) | (2 << 12), 100, 100])
        harness.wait_until(lambda: x.frame_geometry(running.window)[:2] == (100, 100),
                           what="Form1 moved by the user")
        x.round_trip(running.window)
        old = x.window_manager_check()
        session.spawn("openbox-replacing", themed_openbox(session, None, ["--replace"]))
        harness.wait_until(lambda: x.window_manager_check() not in (None, old) and x.window_manager_running(),
                           what="the new openbox to manage the screen")
        x.wait_for_window_manager_answers()
        harness.wait_until(lambda: (x.frame_extents(running.window) or (0,))[0] > 0,
                           what="Form1 framed anew, with decorations")
        self.settled(running.window, x.frame_geometry(running.window))
        # The new frame goes around the client where the user left it.
        frame = x.frame_geometry(running.window)
        self.assertTrue(all(abs(a - 100) <= 40 for a in frame[:2]),
                        f"Form1's frame at {frame[:2]}, not where the user moved it (100, 100)")


class PanelAlongTheBottom(SessionCase):
    """A panel the window manager keeps free (a dock with a strut) covers
    where the design puts the bottom of the frame: the frame is moved up
    just above it, and keeps its size."""

    accessibility = False

    def test_frame_moved_onto_the_free_area(self):
        x = self.session.x
        panel = x.root.create_window(0, 728, 1024, 40, 0, X.CopyFromParent)
        panel.set_wm_class("e2e-panel", "E2e-panel")
        panel.change_property(x.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [x.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        panel.change_property(x.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                              [0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023])
        panel.map()
        self.addCleanup(lambda: (panel.destroy(), x.flush()))
        x.flush()
        harness.wait_until(lambda: x.work_area() == (0, 0, 1024, 728), what="the panel's strut in the work area")
        running = self.launch()
        fx, _, width, height = FORM_BOUNDS
        expected = (fx, 728 - height, width, height)
        try:
            harness.wait_until(lambda: x.frame_geometry(running.window) == expected, what="Form1 above the panel")
        except TimeoutError:
            self.fail(f"Form1's frame is {x.frame_geometry(running.window)}, not {expected}")


class SecondScreen(SessionCase):
    """The program on a second X screen that no window manager manages,
    while openbox manages the first: unframed, the client is the whole, and
    the program asked the first screen's window manager nothing."""

    accessibility = False
    screens = 2

    def test_client_area_at_design_bounds(self):
        session = self.session
        program = session.start(PROGRAM, env={"DISPLAY": f"{session.display_name}.1"})
        self.addCleanup(program.kill)
        second = harness.X11(f"{session.display_name}.1")
        self.addCleanup(second.close)
        window = harness.wait_until(lambda: next(iter(second.find_windows(title="Form1")), None),
                                    what="Form1 on the second screen")
        second.round_trip(window)
        self.assertEqual(second.client_geometry(window), FORM_BOUNDS)
        # Nor did it ask the first screen's window manager about its frame,
        # whose answer it would have taken if it came in time.
        self.assertEqual(session.x.find_windows(wm_class=harness.PROGRAM_CLASS, viewable=False), [],
                         "windows of the program on the first screen")


class KeyboardFocus(SessionCase):
    def test_focus_starts_on_value_1_and_tab_walks_the_design_order(self):
        running = self.launch()
        atspi = self.session.atspi
        order = list(BUTTONS)  # Value 1, Value 2, EXIT
        self.assertEqual(harness.wait_until(lambda: atspi.focused(running.app), what="a focused button"), order[0])
        steps = [("Tab", False, order[1]), ("Tab", False, order[2]), ("Tab", False, order[0]),
                 ("Tab", True, order[2]), ("Tab", True, order[1]), ("Tab", True, order[0])]
        for key, shift, expected in steps:
            with self.subTest(key=("shift+" if shift else "") + key, expected=expected):
                self.session.x.key(key, shift=shift)
                harness.wait_until(lambda: atspi.focused(running.app) == expected,
                                   what=f"the focus on {expected!r} (it is on {atspi.focused(running.app)!r})")

    def test_space_presses_the_focused_button(self):
        # The keyboard alone, as someone without a mouse would: space on the
        # first button, Tab, space on the second, Tab, space on EXIT.
        running = self.launch()
        watcher, x = self.session.watcher, self.session.x
        for caption in ("Value 1", "Value 2"):
            with self.subTest(caption):
                mark = watcher.mark()
                x.key("space")
                record = running.expect_notice(mark, TEXT[caption])
                running.dismiss(record, "Escape")
                harness.wait_until(lambda: x.has_focus(running.window),
                                   what="the focus back on Form1")
                x.key("Tab")
        x.key("space")
        self.assertEqual(running.exit_status(), 0)
        self.assertEqual(watcher.notices(running.started_at)[2:], [], "no notice after EXIT")

if __name__ == "__main__":
    import unittest

    unittest.main()
