"""Private desktops: an X server (Xvfb, or Xwayland in weston) on a display
it picks itself, a window manager, a session bus and an accessibility bus,
each on request, and the programs run in them. A desktop stops exactly what
it started, in reverse order, even when a test fails half-way."""

import contextlib
import os
import subprocess
import tempfile

from .accessibility import Accessibility
from .processes import TIMEOUT, read_line, spawn, start_own_group, wait_until
from .program import Program
from .watcher import WindowWatcher
from .x11 import X11

# libatspi keeps its first bus for the life of the process.
_accessibility_used = False


class WindowManager:
    """How a window manager is started, and how to tell it manages the screen."""

    def __init__(self, argv, env=None, session_bus=False, answers_frame_question=False, configure=None):
        self.argv, self.env = argv, env or {}
        self.session_bus = session_bus  # It will not run without one.
        # It answers _NET_REQUEST_FRAME_EXTENTS: it is ready once it does.
        self.answers_frame_question = answers_frame_question
        # configure(home) writes its configuration in the desktop's private
        # home and returns the arguments that point it there.
        self.configure = configure


def _fluxbox_without_background(home):
    """fluxbox as Debian sets it up for a new user, less the background
    command. As it starts, fluxbox runs fbsetbg for the style's wallpaper
    (`fbsetbg -z -f ...`), or to restore the last one where the style sets
    "background: none" (`fbsetbg -z`); with no wallpaper setter installed,
    fbsetbg says so in an xmessage window, mapped whenever the script gets
    that far (seconds later on a busy machine), which takes the keyboard
    from whatever had it. "background: unset" in the style overlay is
    fluxbox's word for running no background command at all."""
    directory = os.path.join(home, ".fluxbox")
    os.makedirs(directory, exist_ok=True)
    overlay = os.path.join(directory, "overlay")
    with open(overlay, "w") as stream:
        stream.write("background: unset\n")
    # What fluxbox copies for a new user (Debian's style and toolbar);
    # without it, fluxbox's built-in defaults.
    try:
        with open("/etc/X11/fluxbox/init") as stream:
            defaults = stream.read()
    except FileNotFoundError:
        defaults = ""
    init = os.path.join(directory, "init")
    with open(init, "w") as stream:
        stream.write(f"{defaults}\nsession.styleOverlay: {overlay}\n")
    return ["-rc", init]


# The window managers a desktop runs, by name. openbox is the default.
WINDOW_MANAGERS = {
    "openbox": WindowManager(["openbox", "--sm-disable"], answers_frame_question=True),
    # fluxbox lists the frame question among what it supports, but does not answer it.
    "fluxbox": WindowManager(["fluxbox"], configure=_fluxbox_without_background),
    # KDE Plasma's, drawing its default decoration, without compositing
    # (which adds nothing here but work).
    "kwin_x11": WindowManager(["kwin_x11", "--replace"], env={"KWIN_COMPOSE": "N", "XDG_SESSION_TYPE": "x11"},
                              session_bus=True),
    # The others the GUI benchmark compares start-up under.
    "xfwm4": WindowManager(["xfwm4", "--compositor=off", "--sm-client-disable"], session_bus=True),
    "icewm": WindowManager(["icewm"]),
    "mutter": WindowManager(["mutter", "--x11", "--replace", "--sm-disable"], session_bus=True),
}


def window_manager_name(window_manager):
    """None, or the name of a window manager in WINDOW_MANAGERS (True: openbox)."""
    if window_manager is True:
        return "openbox"
    if window_manager and window_manager not in WINDOW_MANAGERS:
        raise ValueError(f"no window manager {window_manager!r}: one of {sorted(WINDOW_MANAGERS)}")
    return window_manager or None

# No service directories: nothing is started on demand behind our back.
_SESSION_BUS_CONFIG = (
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
    "<busconfig><type>session</type><listen>unix:dir={dir}</listen><auth>EXTERNAL</auth>"
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
    '<allow receive_sender="*"/><allow own="*"/></policy></busconfig>\n')


class Desktop:
    """What every desktop has: a temporary home and runtime dir, the helpers
    it started, and an environment that points into them and never at the
    developer's own display or bus. Use as a context manager; subclasses say
    what starts in _start()."""

    prefix = "rw-desktop-"
    window_manager = None  # The name of the one running, once it runs.

    def __init__(self):
        self._stack = contextlib.ExitStack()
        self._programs = []
        self.tmp = None
        self.runtime = None
        self.display_name = None  # ":N" once an X server runs.
        self.wayland_socket = None
        self.x = None  # An X11 on the display, once an X server runs.
        self.bus_address = None
        self.atspi = None  # An Accessibility, once the accessibility bus runs.
        self._bus = None  # Our connection to the session bus, once one is needed.

    def __enter__(self):
        self._stack.__enter__()
        try:
            self.tmp = self._stack.enter_context(tempfile.TemporaryDirectory(prefix=self.prefix))
            self.runtime = os.path.join(self.tmp, "run")
            os.mkdir(self.runtime, 0o700)
            self._start()
        except BaseException:
            self._stack.close()
            raise
        return self

    def __exit__(self, *exc):
        # Everything was pushed on the stack as it started: it unwinds in
        # reverse, the programs first and the display server last.
        self._stack.close()
        return False

    def _start(self):
        raise NotImplementedError

    def environment(self):
        """A clean environment for programs on this desktop."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            # Never the developer's bus, and no bus auto-launch either.
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address or f"unix:path={self.tmp}/no-bus",
        }
        if self.display_name:
            env["DISPLAY"] = self.display_name
        if self.wayland_socket:
            env["WAYLAND_DISPLAY"] = self.wayland_socket
        return env

    def log_path(self, name):
        return os.path.join(self.tmp, f"{name}.log")

    def log(self, name):
        with open(self.log_path(name), encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts a helper whose output goes to log(name); it is stopped, with
        its process group, when the desktop closes."""
        return spawn(self._stack, self.log_path(name), argv,
                     env if env is not None else self.environment(), **kwargs)

    # --- the program under test ---------------------------------------------

    def program_environment(self):
        """The environment start() gives a program before its own additions."""
        return self.environment()

    def start(self, binary, env=None, unset=(), wrapper=(), name=None, args=()):
        """Starts `binary` with `args` on this desktop; `wrapper` is a command
        that execs it (setpriv, prlimit...). Its stderr goes to log(name),
        "program" for the first. Returns a Program, killed when the desktop
        closes, which then fails should the X server have refused any of its
        requests."""
        environment = self.program_environment()
        environment.update(env or {})
        for variable in unset:
            environment.pop(variable, None)
        name = name or ("program" if not self._programs else f"program-{len(self._programs)}")
        with open(self.log_path(name), "wb") as stderr:
            popen = start_own_group([*wrapper, binary, *args], environment, stdout=subprocess.DEVNULL, stderr=stderr)
        program = Program(popen, self.log_path(name))
        self._programs.append(program)
        # Unwound in reverse: killed first, then its stderr read.
        self._stack.callback(program.check_no_refused_requests)
        self._stack.callback(program.kill)
        return program

    # --- the parts, each started on request ---------------------------------

    def start_x_server(self, server, args):
        """Starts `server` (Xvfb, Xwayland) on a display it picks itself, and
        connects self.x to it."""
        read_end, write_end = os.pipe()
        try:
            popen = self.spawn(server, [server, "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                                        *args], pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = read_line(read_end, TIMEOUT, f"{server} to report its display")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if popen.poll() is not None or not number.isdigit():
            raise RuntimeError(f"{server} did not start: {self.log(server)}")
        self.display_name = f":{number}"
        self.x = X11(self.display_name)
        self._stack.callback(self.x.close)

    def start_window_manager(self, name="openbox"):
        """Starts the window manager `name` (WINDOW_MANAGERS) and returns
        once it manages the screen; its output goes to log(name)."""
        manager = WINDOW_MANAGERS[name]
        if manager.session_bus and self.bus_address is None:
            self.start_session_bus()
        env = self.environment()
        env.update(manager.env)
        argv = [*manager.argv, *(manager.configure(self.tmp) if manager.configure else ())]
        popen = self.spawn(name, argv, env=env)
        self.wait_until_managing(name, popen)
        self.window_manager = name
        return popen

    def wait_until_managing(self, name, popen=None):
        """Returns once the window manager `name` manages the screen. A
        window manager claims the screen before its event loop runs: openbox
        is ready once it answers the frame question, which the program asks
        as it starts; the others once they have framed a window."""
        def claimed():
            if popen is not None and popen.poll() is not None:
                raise RuntimeError(f"{name} ended ({popen.returncode}): {self.log(name)[-2000:]}")
            return self.x.window_manager_check() is not None
        wait_until(claimed, what=f"{name} to claim the screen")
        if WINDOW_MANAGERS[name].answers_frame_question:
            wait_until(self.x.window_manager_running, what=f"{name} to manage the screen")
            self.x.wait_for_window_manager_answers()
        else:
            self.x.wait_for_window_manager_to_frame()

    def start_session_bus(self, activation=False):
        """A session bus of our own. Without `activation` it starts no
        service on demand; with it, it starts what the machine's session
        bus would (as a desktop does)."""
        socket = os.path.join(self.tmp, "bus")
        if activation:
            argv = ["dbus-daemon", "--session", f"--address=unix:path={socket}"]
        else:
            config = os.path.join(self.tmp, "session-bus.conf")
            with open(config, "w") as stream:
                stream.write(_SESSION_BUS_CONFIG.format(dir=self.tmp))
            argv = ["dbus-daemon", f"--config-file={config}"]
        popen = self.spawn("dbus-session", [*argv, "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE)
        self.bus_address = read_line(popen.stdout.fileno(), TIMEOUT, "the session bus to start")
        popen.stdout.close()
        if not self.bus_address:
            raise RuntimeError(f"dbus-daemon did not start: {self.log('dbus-session')}")

    def start_accessibility(self):
        """The accessibility bus, which the test process joins (self.atspi
        reads the programs through it): one such desktop a process."""
        global _accessibility_used
        if _accessibility_used:
            raise RuntimeError("one accessibility session per process: run each such test class on its own")
        _accessibility_used = True
        self.spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        if self.x is not None:
            address = wait_until(self.x.accessibility_bus_address, what="the accessibility bus to announce itself")
        else:
            # No X server to announce it on: the launcher answers on the session bus.
            address = wait_until(self._accessibility_bus_from_session_bus, what="the accessibility bus")
        # The test process reads the same buses.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = address
        if self.display_name:
            os.environ["DISPLAY"] = self.display_name
        self.atspi = Accessibility()

    def _accessibility_bus_from_session_bus(self):
        from gi.repository import Gio, GLib

        if self._bus is None:
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            self._stack.callback(self._bus.close_sync, None)
        try:
            reply = self._bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                        GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 1000, None)
        except GLib.Error:
            return None
        return reply.unpack()[0]

    # --- windows on the X server ----------------------------------------------

    def wait_for_window(self, title, program=None, timeout=TIMEOUT):
        """The viewable client window titled `title`; raises if the program
        (a Program or a Popen) ends first."""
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


class XDesktop(Desktop):
    """Xvfb of `screen` size at `dpi` (None: Xvfb's own), `resources` loaded
    with xrdb before anything else connects, a window manager by name
    (WINDOW_MANAGERS; openbox unless told otherwise, None for none);
    on request a session bus (`bus_activation`: one that starts services on
    demand), an accessibility bus, and a window watcher (self.watcher) that
    records every map and unmap; `screens` X screens of that size;
    `config`, files written under the desktop's XDG_CONFIG_HOME before
    anything starts (path there: text), such as a window manager's own."""

    def __init__(self, screen="2048x1600", dpi=96, resources=None, window_manager="openbox", session_bus=False,
                 bus_activation=False, accessibility=False, watch=False, screens=1, config=None):
        super().__init__()
        self.screen, self.dpi, self.resources = screen, dpi, resources
        self.config = config or {}
        self.screens = screens  # X screens of that size; the window manager manages the first.
        self.wanted_window_manager = window_manager_name(window_manager)
        self.session_bus = session_bus or accessibility
        self.bus_activation = bus_activation
        self.accessibility = accessibility
        self.watch = watch
        self.watcher = None

    def _start(self):
        for path, text in self.config.items():
            path = os.path.join(self.environment()["XDG_CONFIG_HOME"], path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as stream:
                stream.write(text)
        screens = [arg for number in range(self.screens) for arg in ("-screen", str(number), f"{self.screen}x24")]
        self.start_x_server("Xvfb", [*screens, *(["-dpi", str(self.dpi)] if self.dpi else [])])
        if self.watch:
            self.watcher = WindowWatcher(self.display_name)
            self._stack.callback(self.watcher.stop)
        if self.resources:
            # Before the window manager and the program connect: both read
            # the resources once, at start.
            subprocess.run(["xrdb", "-merge", "-nocpp"], input=self.resources.encode(), env=self.environment(),
                           check=True, timeout=TIMEOUT)
        if self.session_bus:
            self.start_session_bus(activation=self.bus_activation)
        if self.wanted_window_manager:
            self.start_window_manager(self.wanted_window_manager)
        if self.accessibility:
            self.start_accessibility()


class SwayDesktop(Desktop):
    """sway, a tiling Wayland compositor on wlroots, on wlroots' headless
    back end (no input devices, no X server), with `accessibility` a session
    bus and an accessibility bus too. sway refuses to start as root, as a
    setuid program would be: as root it runs in a user namespace of its own,
    in which it is an ordinary user, and makes its socket all the same."""

    def __init__(self, accessibility=False, width=1024, height=768):
        super().__init__()
        self.accessibility = accessibility
        self.width, self.height = width, height

    def _start(self):
        config = os.path.join(self.tmp, "sway.config")
        with open(config, "w") as stream:
            stream.write(f"xwayland disable\noutput HEADLESS-1 resolution {self.width}x{self.height}\n")
        env = dict(self.environment(), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        argv = ["sway", "--config", config]
        if os.geteuid() == 0:
            argv = ["unshare", "--user", "--map-user=1000", "--map-group=1000", *argv]
        popen = self.spawn("sway", argv, env=env)

        def socket():
            if popen.poll() is not None:
                raise RuntimeError(f"sway ended ({popen.returncode}): {self.log('sway')[-2000:]}")
            names = [name for name in os.listdir(self.runtime)
                     if name.startswith("wayland-") and not name.endswith(".lock")]
            return names[0] if names else None

        self.wayland_socket = wait_until(socket, what="sway's socket")
        if self.accessibility:
            self.start_session_bus()
            self.start_accessibility()


class WestonDesktop(Desktop):
    """A headless weston with its own socket in the runtime dir; with
    `accessibility`, a session bus and an accessibility bus too; with
    `xwayland`, a rootful Xwayland (one X screen in one Wayland window) with
    openbox in it, for X11 clients (self.x, self.display_name)."""

    SOCKET = "wayland-rw-test"

    def __init__(self, accessibility=False, xwayland=False, width=1024, height=768, config=None, extra_args=()):
        super().__init__()
        self.config = config  # A weston.ini; none is read otherwise.
        self.accessibility = accessibility
        self.xwayland = xwayland
        self.width, self.height = width, height
        self.extra_args = list(extra_args)

    def _start(self):
        self.wayland_socket = self.SOCKET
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
            self.start_session_bus()
            self.start_accessibility()
        if self.xwayland:
            self.start_x_server("Xwayland", self._rootful_size())
            self.start_window_manager()

    def _rootful_size(self):
        """Xwayland's options for an X screen the output's size. Xwayland
        22.1 (Debian 12) sizes it so itself and knows no -geometry; 24.1
        (Debian 13) makes it 640x480 unless told."""
        usage = subprocess.run(["Xwayland", "-help"], capture_output=True, text=True, timeout=TIMEOUT)
        if "-geometry" in usage.stdout + usage.stderr:
            return ["-geometry", f"{self.width}x{self.height}"]
        return []
