#!/usr/bin/python3
"""What the end-to-end tests share: the binaries under test, a test case
that owns one private session for its whole class, and the running program
as the user sees it."""

import os
import time
import unittest

import harness
from harness import BUTTONS, NOTICE_TITLE, TIMEOUT

# Set by run.py from CTest's command line.
PROGRAM = os.environ.get("REQUEST_WORKER", "")
BROKEN_FORM_PROGRAM = os.environ.get("REQUEST_WORKER_BROKEN_FORM", "")
# Set by CTest: libraries that make the system or the toolkit fail inside the
# program (tests/e2e/preload/).
NO_STD_THREAD = os.environ.get("REQUEST_WORKER_NO_STD_THREAD", "")
NOTICE_TEXT_FAILS = os.environ.get("REQUEST_WORKER_NOTICE_TEXT_FAILS", "")

# Design geometry of the main window (96 dpi, no scaling on Xvfb at 96 dpi).
FORM_BOUNDS = (286, 462, 229, 282)

# The worker looks at the flags every millisecond: a request that is still
# pending shows its notice within a few milliseconds of the last one going.
# Where a test must show that no notice comes, it watches this long.
QUIET = 0.4


def fitted_frame(x, window):
    """Form1's frame once the window manager has framed it and the program
    has fitted it at the form's bounds, and the program has read every event
    of its start (a slow program may be seconds behind the server, and a
    change made before it has read them would meet a fit still under way);
    where the fit does not come, the frame as it is. Where the window
    manager answers late, the fit follows the map, so a frame read at the
    map may still be the unfitted one."""
    try:
        harness.wait_until(lambda: x.viewable(window) and x.frame_extents(window) is not None
                           and x.frame_geometry(window) == FORM_BOUNDS,
                           what="Form1 managed and fitted to its frame")
    except TimeoutError:
        return x.frame_geometry(window)
    x.round_trip(window)
    return x.frame_geometry(window)


def wait_fitted_to_its_frame(case, x, window):
    """Fails `case` unless the window manager frames `window` and the
    program fits it, the frame at the form's bounds."""
    frame = fitted_frame(x, window)
    if frame != FORM_BOUNDS:
        case.fail(f"Form1's frame is {frame}, not {FORM_BOUNDS}")


def preloaded(library):
    """The environment that preloads `library` into the program."""
    if not library:
        raise unittest.SkipTest("the preload libraries are not set: run these through CTest")
    # A sanitizer build wants its runtime first; it works as well second.
    return {"LD_PRELOAD": library, "ASAN_OPTIONS": "verify_asan_link_order=0"}


def centre(box):
    x, y, width, height = box
    return (x + width // 2, y + height // 2)


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Running:
    """The program with its main window up."""

    def __init__(self, case, program, window):
        self.case, self.session, self.program, self.window = case, case.session, program, window
        self.x, self.watcher = case.session.x, case.session.watcher
        self.started_at = case.session.watcher.mark()
        self.app = None
        if case.session.atspi is not None:
            atspi = case.session.atspi
            # The program's own pid, which a wrapper's (strace) is not.
            self.app = atspi.application(self.x.window_pid(window) or program.pid)
            self.form = atspi.frame(self.app)

    def button_box(self, caption):
        """Where the button is on the screen: from AT-SPI when the session has it,
        else from the design table and the window's X geometry."""
        if self.app is not None:
            # The toolkit places its buttons on the screen where it last
            # heard its window went: KWin moves the client into its frame as
            # it maps it and gives the window the keyboard before the program
            # has read of the move, and a click at the place read then hits
            # the title bar. Read once AT-SPI has Form1 where X has it.
            atspi = self.session.atspi
            harness.wait_until(lambda: atspi.extents(self.form) == self.x.client_geometry(self.window),
                               what=f"AT-SPI to have Form1 where X has it, {self.x.client_geometry(self.window)}")
            return atspi.push_buttons(self.form)[caption]
        x, y, _, _ = self.x.client_geometry(self.window)
        bx, by, width, height = BUTTONS[caption]
        return (x + bx, y + by, width, height)

    def queue_click(self, caption):
        self.x.queue_click(*centre(self.button_box(caption)))

    def click(self, caption):
        self.queue_click(caption)
        self.x.flush()

    def wait_notice(self, after):
        """The next notice mapped after `after`, once it is on screen and focused."""
        try:
            record = self.watcher.wait_for_map(title=NOTICE_TITLE, after=after, program=self.program)
        except TimeoutError as error:
            raise TimeoutError(f"{error}\nthe program then: {self.state()}") from None
        window = self.x.window(record.window)
        harness.wait_until(lambda: self.x.viewable(window), what="the notice to become viewable")
        if self.session.window_manager:
            try:
                harness.wait_until(lambda: self.x.has_focus(window), what="the notice to get the focus")
            except TimeoutError as error:
                raise TimeoutError(f"{error}\nthe program then: {self.state()}\nwindows mapped since the request:"
                                   f" {self.watcher.records(after)}") from None
        return record

    def state(self):
        """Where the program and its main window stand, for a wait that ran out:
        its threads' states and wait channels, the keyboard and the pointer,
        and where X and AT-SPI have the main window and its buttons."""
        x = self.x
        parts = [f"threads: {', '.join(harness.thread_states(self.program.pid))}" if self.program.running()
                 else f"ended with status {self.program.returncode}",
                 f"keyboard on 0x{x.input_focus() or 0:x} (Form1 0x{self.window.id:x})",
                 "pointer at {}, {} over 0x{:x}, buttons 0x{:x}".format(*x.pointer()),
                 f"Form1 by X {x.client_geometry(self.window)}, shown whole: {x.shows_whole(self.window)}"]
        if self.app is not None and self.program.running():
            atspi = self.session.atspi
            parts.append(f"Form1 by AT-SPI {atspi.extents(self.form)}, buttons {atspi.push_buttons(self.form)}")
        return "; ".join(parts)

    def notice_content(self, timeout=TIMEOUT):
        """(label texts, push button captions) of the one message box up, via AT-SPI."""
        atspi = self.session.atspi

        def read():
            dialogs = atspi.dialogs(self.app)
            if len(dialogs) != 1:
                return None
            labels, buttons = atspi.notice_content(dialogs[0])
            return (labels, buttons) if labels and buttons else None

        return harness.wait_until(read, timeout, 0.02, "the message box on the accessibility bus")

    def ok_button_box(self):
        atspi = self.session.atspi
        dialogs = atspi.dialogs(self.app) if self.program.running() else []
        self.case.assertTrue(dialogs, f"a message box to click OK on; the program"
                                      f" {'runs' if self.program.running() else 'has ended'}")
        dialog = dialogs[0]
        boxes = {atspi.name(c): atspi.extents(c) for c in atspi.descendants(dialog)
                 if atspi.role(c) == "push button"}
        return boxes["OK"]

    def dismiss(self, record, how="OK"):
        """Dismisses the notice: "OK" clicks its button, "window manager" asks
        the window manager to close it; otherwise a key name."""
        if how == "OK":
            self.x.click(*centre(self.ok_button_box()))
        elif how == "window manager":
            self.x.close_window(self.x.window(record.window))
        else:
            self.x.key(how)
        self.watcher.wait_for_unmap(record.window, after=record.seq)

    def expect_notice(self, after, text):
        """Waits for the next notice, checks it shows exactly `text` and one OK
        button, and that it is the only notice on screen."""
        record = self.wait_notice(after)
        labels, buttons = self.notice_content()
        self.case.assertEqual(labels, [text])
        self.case.assertEqual(buttons, ["OK"])
        # The text where a screen reader reads it, renewed in the kept box.
        atspi = self.session.atspi
        self.case.assertEqual(atspi.announced(atspi.dialogs(self.app)[0]), ("alert", NOTICE_TITLE, text))
        up = self.x.find_windows(title=NOTICE_TITLE, wm_class=harness.PROGRAM_CLASS)
        self.case.assertEqual([w.id for w in up], [record.window], "exactly one notice on screen")
        notices = self.watcher.notices(after)
        self.case.assertEqual(len(notices), 1, f"notices since the request: {notices}")
        return record

    def expect_quiet(self, after, seconds=QUIET):
        """Watches for `seconds` (hundreds of the worker's polls) and checks no notice appeared."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.case.assertEqual(self.watcher.notices(after), [], "no notice was asked for")
            time.sleep(0.01)
        self.watcher.barrier(self.x)
        self.case.assertEqual(self.watcher.notices(after), [], "no notice was asked for")

    def exit_status(self, timeout=TIMEOUT):
        """The exit status, once the watcher has seen all the program did on screen."""
        try:
            status = self.program.wait(timeout)
        except TimeoutError as error:
            raise TimeoutError(f"{error}\nthe program then: {self.state()}") from None
        self.watcher.barrier(self.x)
        return status


class SessionCase(unittest.TestCase):
    """One private session per test class; a fresh program per test."""

    window_manager = "openbox"  # A name in harness.WINDOW_MANAGERS, or None.
    accessibility = True
    screens = 1

    @classmethod
    def session_config(cls):
        """Files under the session's XDG_CONFIG_HOME (path there: text),
        written before the window manager starts."""
        return None

    @classmethod
    def setUpClass(cls):
        if not PROGRAM:
            raise unittest.SkipTest("REQUEST_WORKER is not set: run these through run.py or CTest")
        cls.session = harness.Session(window_manager=cls.window_manager, accessibility=cls.accessibility,
                                      screens=cls.screens, config=cls.session_config())
        cls.session.__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def launch(self, binary=None, **kwargs):
        program, window = self.session.start_main_window(binary or PROGRAM, **kwargs)
        # Run in reverse: killed, then no X request of it refused.
        self.addCleanup(program.check_no_refused_requests)
        self.addCleanup(program.kill)
        return Running(self, program, window)
