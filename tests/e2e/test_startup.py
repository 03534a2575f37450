#!/usr/bin/python3
"""When the program cannot start: a broken form description, no thread for
the worker; the platform Qt chooses, or one line saying it found none; and
what Qt says while it starts, and after, on stderr."""

import errno
import os
import shutil
import socket
import struct
import subprocess
import tempfile

from Xlib.protocol import event as xevent

import harness
from cases import BROKEN_FORM_PROGRAM, NO_STD_THREAD, PROGRAM, Running, SessionCase, preloaded
from harness import MAIN_TITLE, NOTICE_TITLE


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


STARTS = "starts"
# Rows that need the machine to lack a device: with it, Qt could start there.
NEEDS_NO = {"QT_QPA_PLATFORM=eglfs, no display device": "/dev/dri",
            "QT_QPA_PLATFORM=linuxfb, no frame buffer": "/dev/fb0"}

# Each row: the environment the program gets (DISPLAY only where it says:
# "{x}" is the session's X server, "{unused}" a display nobody serves),
# whether Qt's platform plugins lack Wayland's (as without the qt6-wayland
# package), and what the program does: starts (Form1 on the session's X
# server), or ends with one line holding these words.
PLATFORM_CASES = {
    "no display at all": ({}, False, ["DISPLAY unset", "Qt tried xcb"]),
    "DISPLAY names no server": ({"DISPLAY": "{unused}"}, False, ["Qt tried xcb", "{unused}"]),
    "DISPLAY is no display name": ({"DISPLAY": "not a display"}, False, ["Qt tried xcb", "not a display"]),
    "DISPLAY names a screen the X server lacks": ({"DISPLAY": "{x}.5"}, False, ["Qt tried xcb", "{x}.5"]),
    "QT_QPA_PLATFORM names no platform": ({"QT_QPA_PLATFORM": "nonsense", "DISPLAY": "{x}"}, False,
                                          ["Qt tried nonsense"]),
    "QT_QPA_PLATFORM='xcb;', no display": ({"QT_QPA_PLATFORM": "xcb;"}, False, ["'xcb;'", "Qt tried xcb"]),
    "QT_QPA_PLATFORM=';;;'": ({"QT_QPA_PLATFORM": ";;;"}, False, ["';;;'"]),
    "QT_QPA_PLATFORM=wayland, no compositor": ({"QT_QPA_PLATFORM": "wayland"}, False, ["Qt tried wayland"]),
    "QT_QPA_PLATFORM=eglfs, no display device": ({"QT_QPA_PLATFORM": "eglfs"}, False, ["'eglfs'"]),
    "QT_QPA_PLATFORM=linuxfb, no frame buffer": ({"QT_QPA_PLATFORM": "linuxfb"}, False, ["'linuxfb'"]),
    # A compositor listens at WAYLAND_DISPLAY (a socket stands in for it:
    # nothing can speak Wayland to it without the plugin).
    "a Wayland session without Qt's Wayland plugin": ({"WAYLAND_DISPLAY": "wayland-rw"}, True,
                                                       ["Qt tried wayland", "then xcb"]),
    # An X server that takes only clients with its cookie: the line says it
    # refused, where Qt says only that it could not connect.
    "the X server refuses the connection": ({"DISPLAY": "{refusing}"}, False,
                                            ["Qt tried xcb", "{refusing} refused the connection", "XAUTHORITY"]),
    "WAYLAND_DISPLAY without XDG_RUNTIME_DIR": ({"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": None}, False,
                                                ["Qt tried wayland (XDG_RUNTIME_DIR is unset"]),
    "QT_QPA_PLATFORM='wayland;xcb' with only X": ({"QT_QPA_PLATFORM": "wayland;xcb", "DISPLAY": "{x}"}, False,
                                                 STARTS),
    "a dead WAYLAND_DISPLAY beside X": ({"WAYLAND_DISPLAY": "wayland-dead", "DISPLAY": "{x}"}, False, STARTS),
}


class PlatformChoice(SessionCase):
    """Qt chooses the platform; where none it tries will start, the program
    says what Qt tried and why in one line and ends with status 1, where Qt
    would abort. Where Qt does start, the window comes."""

    accessibility = False

    def test_one_line_where_qt_finds_no_display_and_the_window_where_it_does(self):
        for name, (variables, no_wayland_plugin, expected) in PLATFORM_CASES.items():
            with self.subTest(name):
                device = NEEDS_NO.get(name)
                if device and os.path.exists(device):
                    self.skipTest(f"this machine has {device}, where Qt could start")
                self.check_case(variables, no_wayland_plugin, expected)

    def test_what_qt_says_during_the_start_and_after_it_reaches_stderr(self):
        # Qt's messages are held while it starts, for the one line should it
        # give up; those it gave once it started must still come out. One
        # warning during the start (a style nobody has, asked for by the
        # environment) and one once the window is up (a client message of a
        # kind Qt does not know, sent to Form1). When each reaches stderr
        # is not checked: only that each does, once.
        style, kind = "rw-no-such-style", "_REQUEST_WORKER_UNKNOWN_MESSAGE"
        running = self.launch(env={"QT_STYLE_OVERRIDE": style})
        x = self.session.x
        message = xevent.ClientMessage(window=running.window, client_type=x.atom(kind), data=(32, [0] * 5))
        running.window.send_event(message, event_mask=0)
        x.flush()
        # Read by the program before EXIT is clicked.
        x.round_trip(running.window)
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0, running.program.stderr())
        lines = running.program.stderr().splitlines()
        for name, words in (("during the start", style), ("after the start", kind)):
            with self.subTest(name):
                self.assertEqual(len([line for line in lines if words in line]), 1,
                                 f"Qt's warning naming {words!r} once on stderr: {lines}")

    def check_case(self, variables, no_wayland_plugin, expected):
        session = self.session
        unused = unused_display()

        if any(value == "{refusing}" for value in variables.values()):
            refusing = self.refusing_x_server()
        else:
            refusing = None

        def expand(text):
            return text.format(x=session.display_name, unused=unused, refusing=refusing)

        env = {variable: expand(value) for variable, value in variables.items() if value is not None}
        unset = [variable for variable, value in variables.items() if value is None]
        if "DISPLAY" not in env:
            unset.append("DISPLAY")
        binary = PROGRAM
        if no_wayland_plugin:
            binary = self.without_wayland_plugin()
            compositor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(compositor.close)
            path = os.path.join(session.runtime, env["WAYLAND_DISPLAY"])
            compositor.bind(path)
            self.addCleanup(os.unlink, path)
            compositor.listen(8)
        mark = session.watcher.mark()
        program = session.start(binary, env=env, unset=unset)
        self.addCleanup(program.kill)
        if expected == STARTS:
            record = session.watcher.wait_for_map(title=MAIN_TITLE, after=mark, program=program)
            running = Running(self, program, session.x.window(record.window))
            running.click("EXIT")
            self.assertEqual(running.exit_status(), 0, program.stderr())
            return
        self.assertEqual(program.wait(), 1, program.stderr())
        lines = program.stderr().splitlines()
        self.assertTrue(lines and lines[-1].startswith("request-worker: "), f"the program's line last: {lines}")
        # What the platform plugins said is in that line, and only there;
        # the libraries below Qt, and Qt's other words, come as they were said.
        ours = [line for line in lines if line.startswith(("request-worker: ", "qt.qpa."))]
        self.assertEqual(ours, lines[-1:], f"one line of the program's, none of the plugins': {lines}")
        for words in expected:
            self.assertIn(expand(words), lines[-1])

    def test_a_warning_made_fatal_is_said_before_the_abort(self):
        # QT_FATAL_WARNINGS makes Qt abort on its first warning, here the
        # unknown style, as the window is about to be made.
        program = self.session.start(PROGRAM, env={"QT_FATAL_WARNINGS": "1", "QT_STYLE_OVERRIDE": "nosuchstyle"})
        self.addCleanup(program.kill)
        self.assertNotEqual(program.wait(), 0)
        self.assertIn("nosuchstyle", program.stderr())

    def refusing_x_server(self):
        """An Xvfb that takes only the clients that give its cookie, which the
        program does not have; its display name."""
        session = self.session
        cookie = os.path.join(session.tmp, "refusing.xauth")
        name = b"MIT-MAGIC-COOKIE-1"
        data = os.urandom(16)
        with open(cookie, "wb") as stream:
            # An Xauthority entry for any address and display (FamilyWild).
            stream.write(struct.pack(">H", 0xFFFF) + b"".join(struct.pack(">H", len(f)) + f
                                                             for f in (b"", b"", name, data)))
        read_end, write_end = os.pipe()
        try:
            server = session.spawn("Xvfb-refusing", ["Xvfb", "-displayfd", str(write_end), "-auth", cookie,
                                                     "-nolisten", "tcp"], pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = harness.read_line(read_end, harness.TIMEOUT, "the refusing Xvfb to report its display")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.addCleanup(harness.stop_group, server)
        if not number.isdigit():
            raise RuntimeError(f"the refusing Xvfb did not start: {session.log('Xvfb-refusing')}")
        return f":{number}"

    def without_wayland_plugin(self):
        """A copy of the program whose Qt finds only its X11 platform plugin
        (qt.conf beside it names the plugin folder)."""
        folder = tempfile.mkdtemp(prefix="rw-e2e-plugins-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        platforms = os.path.join(folder, "plugins", "platforms")
        os.makedirs(platforms)
        found = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"], capture_output=True, text=True,
                               check=True).stdout.strip()
        shutil.copy(os.path.join(found, "platforms", "libqxcb.so"), platforms)
        binary = os.path.join(folder, "request-worker")
        shutil.copy(PROGRAM, binary)
        with open(os.path.join(folder, "qt.conf"), "w") as conf:
            conf.write(f"[Paths]\nPlugins={os.path.join(folder, 'plugins')}\n")
        return binary
