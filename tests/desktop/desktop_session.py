#!/usr/bin/python3
"""Private desktops for the desktop-integration tests.

XDesktop is an Xvfb of a chosen size, with X resources loaded (xrdb) before
anything else connects, and openbox on request. WestonDesktop is a headless
weston with its own Wayland socket. Each stops exactly what it started: every
helper leads a process group of its own, which is ended by its id.

The X queries (geometry, frame extents, screenshots, closing) come from the
end-to-end tests' harness, tests/e2e/xsession.py.
"""

import contextlib
import os
import subprocess
import sys
import tempfile


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xsession  # noqa: E402  (the path above is where it lives)

from xsession import TIMEOUT, X11, wait_until  # noqa: E402,F401

# A test runner that skips reads this exit status (CTest's SKIP_RETURN_CODE).
SKIP = 77

# Process groups and the window manager's readiness: as the end-to-end tests do.
from xsession import _read_line, _stop_group  # noqa: E402,F401
from xsession import dying_with_us  # noqa: E402,F401


def wait_for_window_manager(x):
    """Waits until a window manager runs on the X server behind `x` (an X11)
    and answers requests: the program asks it once for its frame extents,
    and openbox claims the screen before it listens."""
    wait_until(x.window_manager_running, what="the window manager to claim the screen")
    x.wait_for_window_manager_answers()


def start_x_server(desktop, server, args):
    """Starts `server` (Xvfb, Xwayland) on a display it picks; returns ":N"."""
    read_end, write_end = os.pipe()
    try:
        popen = desktop.spawn(server, [server, "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", *args],
                              pass_fds=(write_end,))
        os.close(write_end)
        write_end = None
        number = _read_line(read_end, TIMEOUT, f"{server} to report its display")
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    if popen.poll() is not None or not number.isdigit():
        raise RuntimeError(f"{server} did not start: {desktop.log(server)}")
    return f":{number}"


class _Desktop:
    """What both kinds share: a temporary home, a runtime dir, spawned helpers."""

    def __init__(self):
        self._stack = contextlib.ExitStack()

    def __enter__(self):
        self._stack.__enter__()
        try:
            self.tmp = self._stack.enter_context(tempfile.TemporaryDirectory(prefix="rw-desktop-"))
            self.runtime = os.path.join(self.tmp, "run")
            os.mkdir(self.runtime, 0o700)
            self._start()
        except BaseException:
            self._stack.close()
            raise
        return self

    def __exit__(self, *exc):
        self._stack.close()
        return False

    def _start(self):
        raise NotImplementedError

    def environment(self):
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.tmp}/no-bus",
        }

    def log_path(self, name):
        return os.path.join(self.tmp, f"{name}.log")

    def log(self, name):
        with open(self.log_path(name), encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def spawn(self, name, argv, env=None, stdin=subprocess.DEVNULL, **kwargs):
        """Starts a helper whose output goes to log(name); it is stopped on exit."""
        log = open(self.log_path(name), "wb")
        self._stack.callback(log.close)
        popen = subprocess.Popen(dying_with_us(argv), env=env if env is not None else self.environment(),
                                 stdin=stdin, stdout=kwargs.pop("stdout", log), stderr=log,
                                 start_new_session=True, **kwargs)
        self._stack.callback(_stop_group, popen)
        return popen

    def start(self, binary, env=None, name="program"):
        """Starts the program under test; returns its Popen. It is killed on exit if still running."""
        environment = self.environment()
        environment.update(env or {})
        return self.spawn(name, [binary], env=environment)


class _XWindows:
    """Finding and measuring windows on the desktop's X server (self.x)."""

    window_manager = True

    def wait_for_window(self, title, program=None, timeout=TIMEOUT):
        """The viewable client window titled `title`; raises if the program ends first."""
        def find():
            if program is not None and program.poll() is not None:
                raise RuntimeError(f"the program ended ({program.returncode}) before {title!r} appeared")
            windows = self.x.find_windows(title=title)
            return windows[0] if windows else None

        return wait_until(find, timeout, what=f"{title!r} to be viewable")

    def wait_until_settled(self, window, timeout=TIMEOUT):
        """Waits until the window's frame, client geometry and the window manager's
        extents stop changing (two reads in a row agree), and returns the frame."""
        last = [None]

        def settled():
            extents = self.x.frame_extents(window) if self.window_manager else (0, 0, 0, 0)
            if extents is None:
                return None
            now = (self.x.client_geometry(window), extents)
            if now == last[0]:
                return self.x.frame_geometry(window)
            last[0] = now
            return None

        return wait_until(settled, timeout, interval=0.05, what="the window to settle")


class XDesktop(_XWindows, _Desktop):
    """Xvfb of `screen` size, `resources` loaded with xrdb, openbox if asked."""

    def __init__(self, screen="2048x1600", resources=None, window_manager=True):
        super().__init__()
        self.screen = screen
        self.resources = resources
        self.window_manager = window_manager
        self.display_name = None
        self.x = None

    def _start(self):
        self.display_name = start_x_server(self, "Xvfb", ["-screen", "0", f"{self.screen}x24", "-dpi", "96"])
        self.x = X11(self.display_name)
        self._stack.callback(self.x.close)
        if self.resources:
            # Before the window manager and the program connect: both read
            # the resources once, at start.
            subprocess.run(["xrdb", "-merge", "-nocpp"], input=self.resources.encode(), env=self.environment(),
                           check=True, timeout=TIMEOUT)
        if self.window_manager:
            self.spawn("openbox", ["openbox", "--sm-disable"])
            wait_for_window_manager(self.x)

    def environment(self):
        env = super().environment()
        if self.display_name:
            env["DISPLAY"] = self.display_name
        return env

class WestonDesktop(_XWindows, _Desktop):
    """A headless weston with its own socket in the runtime dir; with
    `accessibility`, a session bus and an accessibility bus too, which the
    test process joins (Accessibility() then reads the program through it);
    with `xwayland`, a rootful Xwayland (one X screen in one Wayland window)
    with openbox in it, for X11 clients (self.x, self.display_name)."""

    SOCKET = "wayland-rw-test"

    def __init__(self, accessibility=False, xwayland=False, width=1024, height=768, config=None, extra_args=()):
        super().__init__()
        self.config = config  # A weston.ini; none is read otherwise.
        self.accessibility = accessibility
        self.xwayland = xwayland
        self.display_name = None
        self.x = None
        self.width, self.height = width, height
        self.extra_args = list(extra_args)
        self.bus_address = None
        self.atspi = None

    def _start(self):
        popen = self.spawn("weston", ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}",
                                      f"--width={self.width}", f"--height={self.height}", "--idle-time=0",
                                      f"--config={self.config}" if self.config else "--no-config",
                                      *self.extra_args])
        socket = os.path.join(self.runtime, self.SOCKET)

        def up():
            if popen.poll() is not None:
                raise RuntimeError(f"weston ended ({popen.returncode}): {self.log('weston')}")
            return os.path.exists(socket)

        wait_until(up, what="weston's socket")
        if self.accessibility:
            self._start_buses()
        if self.xwayland:
            self.display_name = start_x_server(self, "Xwayland", [])
            self.x = X11(self.display_name)
            self._stack.callback(self.x.close)
            self.spawn("openbox", ["openbox", "--sm-disable"])
            wait_for_window_manager(self.x)

    def _start_buses(self):
        config = os.path.join(self.tmp, "session-bus.conf")
        with open(config, "w") as stream:
            # No service directories: nothing starts on demand behind our back.
            stream.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f"<busconfig><type>session</type><listen>unix:dir={self.tmp}</listen>"
                '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>'
                '<allow own="*"/></policy></busconfig>\n')
        popen = self.spawn("dbus-session", ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                            "--print-address=1"], stdout=subprocess.PIPE)
        self.bus_address = _read_line(popen.stdout.fileno(), TIMEOUT, "the session bus to start")
        popen.stdout.close()
        self.spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        # No X server to announce it on: the launcher answers on the session bus.
        from gi.repository import Gio, GLib

        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self._stack.callback(bus.close_sync, None)

        def address():
            try:
                reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                      GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 1000, None)
            except GLib.Error:
                return None
            return reply.unpack()[0]

        a11y_address = wait_until(address, what="the accessibility bus")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = a11y_address
        self.atspi = xsession.Accessibility()

    def environment(self):
        env = super().environment()
        env["WAYLAND_DISPLAY"] = self.SOCKET
        if self.display_name:
            env["DISPLAY"] = self.display_name
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env
