#!/usr/bin/python3
"""When the program cannot start: a broken form description, no thread for
the worker; which display it takes, or that it finds none."""

import errno
import os
import select
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from cases import BROKEN_FORM_PROGRAM, NO_STD_THREAD, PROGRAM, SessionCase, preloaded
from harness import MAIN_TITLE, NOTICE_TITLE, TIMEOUT


class StartupFailure(SessionCase):
    """Start-up that fails shows one error box with the fault's own words,
    then ends with status 1; Form1 never shows."""

    CASES = {
        # tests/e2e/broken.form misspells "Color" on line 7: the text names
        # the fault and the line.
        "a broken form description": (BROKEN_FORM_PROGRAM, None, ["Colour", "line 7"]),
        # The worker's thread cannot be created (std::system_error): the text
        # names the thread and says what the system said.
        "no thread for the worker": (PROGRAM, NO_STD_THREAD,
                                     ["Thread_1", os.strerror(errno.EAGAIN), "limit on threads"]),
    }

    def test_one_error_box_with_the_faults_words_then_status_1(self):
        for name, (binary, library, words) in self.CASES.items():
            with self.subTest(name):
                self.check_one_error_box(binary, {} if library is None else preloaded(library), words)

    def check_one_error_box(self, binary, env, words):
        session, watcher, x, atspi = self.session, self.session.watcher, self.session.x, self.session.atspi
        mark = watcher.mark()
        program = session.start(binary, env=env)
        self.addCleanup(program.kill)
        record = watcher.wait_for_map(title=NOTICE_TITLE, after=mark, program=program)
        box = x.window(record.window)
        harness.wait_until(lambda: x.has_focus(box), what="the error box to get the focus")

        app = atspi.application(program.pid)
        dialogs = harness.wait_until(lambda: atspi.dialogs(app), what="the error box on the accessibility bus")
        self.assertEqual(len(dialogs), 1)
        labels, buttons = atspi.notice_content(dialogs[0])
        self.assertEqual(buttons, ["OK"])
        self.assertEqual(len(labels), 1, labels)
        for word in words:
            self.assertIn(word, labels[0])
        self.assertEqual(atspi.announced(dialogs[0]), ("alert", NOTICE_TITLE, labels[0]))

        self.assertTrue(program.running(), "the program waits for the box to be dismissed")
        x.key("Return")
        self.assertEqual(program.wait(), 1)
        watcher.barrier(x)
        maps = [r for r in watcher.records(mark) if r.kind == "map"]
        self.assertEqual([r.window for r in maps], [record.window], f"one window, the error box: {maps}")
        self.assertFalse([r for r in maps if r.title == MAIN_TITLE], "Form1 never showed")


def unused_display():
    # Above what -displayfd hands out to the suites running beside us.
    for number in range(4242, 4342):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise RuntimeError("no unused display number")


# Where a case puts a Wayland socket: a "server" listens (a stand-in for a
# compositor: it accepts connections, and never answers), a "stale" one is
# what a compositor that died leaves behind.
RUNTIME, ELSEWHERE = "{runtime}", "{elsewhere}"
UNSET = None

# Each case: the environment (QT_QPA_PLATFORM, WAYLAND_DISPLAY,
# XDG_SESSION_TYPE, XDG_RUNTIME_DIR, DISPLAY; XDG_RUNTIME_DIR is the case's
# own directory unless it says otherwise), the sockets, and what the program
# does: connects to the Wayland socket at a path and speaks Wayland there,
# or refuses with one line on stderr that says these things.
DISPLAY_CASES = {
    "WAYLAND_DISPLAY alone, as a compositor started from a text console": (
        {"WAYLAND_DISPLAY": "wayland-rw"}, {f"{RUNTIME}/wayland-rw": "server"},
        ("wayland", f"{RUNTIME}/wayland-rw")),
    "QT_QPA_PLATFORM=wayland without WAYLAND_DISPLAY: wayland-0": (
        {"QT_QPA_PLATFORM": "wayland"}, {f"{RUNTIME}/wayland-0": "server"},
        ("wayland", f"{RUNTIME}/wayland-0")),
    "a Wayland session without WAYLAND_DISPLAY: wayland-0": (
        {"XDG_SESSION_TYPE": "wayland"}, {f"{RUNTIME}/wayland-0": "server"},
        ("wayland", f"{RUNTIME}/wayland-0")),
    "an absolute WAYLAND_DISPLAY needs no XDG_RUNTIME_DIR": (
        {"WAYLAND_DISPLAY": f"{ELSEWHERE}/compositor", "XDG_RUNTIME_DIR": UNSET},
        {f"{ELSEWHERE}/compositor": "server"}, ("wayland", f"{ELSEWHERE}/compositor")),
    "WAYLAND_DISPLAY comes before an X11 session type and DISPLAY": (
        {"WAYLAND_DISPLAY": "wayland-rw", "XDG_SESSION_TYPE": "x11", "DISPLAY": "{unused}"},
        {f"{RUNTIME}/wayland-rw": "server"}, ("wayland", f"{RUNTIME}/wayland-rw")),
    "an empty entry is skipped, and the next platform tried": (
        {"QT_QPA_PLATFORM": "xcb;;wayland", "WAYLAND_DISPLAY": "wayland-rw"},
        {f"{RUNTIME}/wayland-rw": "server"}, ("wayland", f"{RUNTIME}/wayland-rw")),
    "nothing set": (
        {}, {}, ("refused", ["no display to connect to: tried X11 (DISPLAY is not set);"])),
    "DISPLAY names no server": (
        {"DISPLAY": "{unused}"}, {}, ("refused", ["tried X11 at '{unused}' (no X server there"])),
    "QT_QPA_PLATFORM='xcb;' without a display": (
        {"QT_QPA_PLATFORM": "xcb;"}, {},
        ("refused", ["among QT_QPA_PLATFORM='xcb;': tried X11 (DISPLAY is not set);"])),
    "QT_QPA_PLATFORM='wayland;xcb;' without a display": (
        {"QT_QPA_PLATFORM": "wayland;xcb;"}, {},
        ("refused", [f"tried Wayland at '{RUNTIME}/wayland-0' (there is no socket there), "
                     "then X11 (DISPLAY is not set);"])),
    "a Wayland session whose compositor died": (
        {"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-rw"}, {f"{RUNTIME}/wayland-rw": "stale"},
        ("refused", [f"tried Wayland at '{RUNTIME}/wayland-rw' (nothing listens on the socket there), "
                     "then X11 (DISPLAY is not set);"])),
    "a relative WAYLAND_DISPLAY without XDG_RUNTIME_DIR": (
        {"WAYLAND_DISPLAY": "wayland-rw", "XDG_RUNTIME_DIR": UNSET}, {},
        ("refused", ["tried Wayland at 'wayland-rw' (XDG_RUNTIME_DIR is not set)"])),
}


def wayland_client_bytes(server, program):
    """The first bytes of the first connection to `server` that sends any:
    the program's display check connects and closes again, then the
    toolkit connects and sends its first request."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise AssertionError(f"the program ended ({program.returncode}) before it connected: "
                                 f"{program.stderr.read()!r}")
        ready, _, _ = select.select([server], [], [], 0.05)
        if not ready:
            continue
        connection, _ = server.accept()
        with connection:
            connection.settimeout(TIMEOUT)
            data = connection.recv(8)
        if data:
            return data
    raise TimeoutError("no Wayland client came")


class DisplayChoice(unittest.TestCase):
    """The display the program takes is the one the toolkit takes, and
    where the toolkit would find none, the program says so and ends:
    never an abort."""

    def test_the_display_the_toolkit_takes_or_one_line_saying_what_was_tried(self):
        for name, (variables, sockets, expected) in DISPLAY_CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="rw-e2e-") as home:
                runtime, elsewhere = os.path.join(home, "runtime"), os.path.join(home, "elsewhere")
                os.mkdir(runtime, 0o700)
                os.mkdir(elsewhere)

                def expand(text, unused=unused_display()):
                    return text.format(runtime=runtime, elsewhere=elsewhere, unused=unused)

                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
                       "XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": f"unix:path={home}/no-bus"}
                for variable, value in variables.items():
                    if value is UNSET:
                        env.pop(variable)
                    else:
                        env[variable] = expand(value)
                listening = {}
                for path, kind in sockets.items():
                    stand_in = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    stand_in.bind(expand(path))
                    if kind == "server":
                        stand_in.listen(8)
                        listening[expand(path)] = stand_in
                    else:
                        stand_in.close()
                try:
                    self.check_case(env, expected, expand, listening)
                finally:
                    for stand_in in listening.values():
                        stand_in.close()

    def check_case(self, env, expected, expand, listening):
        kind, what = expected
        program = harness.start_own_group([PROGRAM], env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
        try:
            if kind == "wayland":
                first = wayland_client_bytes(listening[expand(what)], program)
                # The first request on the display object (id 1): libwayland's.
                self.assertEqual(first[:4], (1).to_bytes(4, "little"), first)
                return
            stdout, stderr = program.communicate(timeout=TIMEOUT)
            self.assertEqual(program.returncode, 1, stderr)
            lines = stderr.splitlines()
            self.assertEqual(len(lines), 1, f"exactly one line on stderr: {stderr!r}")
            self.assertTrue(lines[0].startswith("request-worker: "), lines[0])
            for part in what:
                self.assertIn(expand(part), lines[0])
            self.assertEqual(stdout, "")
        finally:
            harness.stop_group(program)
