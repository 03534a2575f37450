#!/usr/bin/python3
"""When the program cannot start: a broken form description, no thread for
the worker, no display."""

import errno
import os
import subprocess
import tempfile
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


class NoDisplay(unittest.TestCase):
    def test_no_display_is_one_line_on_stderr_and_status_1(self):
        with tempfile.TemporaryDirectory(prefix="rw-e2e-") as home:
            base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": home, "DBUS_SESSION_BUS_ADDRESS": f"unix:path={home}/no-bus"}
            cases = {
                "no DISPLAY, no WAYLAND_DISPLAY": {},
                "DISPLAY names no server": {"DISPLAY": unused_display()},
                "a Wayland session without its socket": {"XDG_SESSION_TYPE": "wayland",
                                                         "WAYLAND_DISPLAY": "wayland-e2e-none"},
            }
            for name, extra in cases.items():
                with self.subTest(name):
                    result = subprocess.run([PROGRAM], env={**base, **extra}, stdin=subprocess.DEVNULL,
                                            capture_output=True, text=True, timeout=TIMEOUT)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, f"exactly one line on stderr: {result.stderr!r}")
                    self.assertTrue(lines[0].startswith("request-worker: "), lines[0])
                    self.assertIn("display", lines[0].lower())
                    self.assertEqual(result.stdout, "")
