#!/usr/bin/python3
"""A private desktop for end-to-end tests.

Session starts its own Xvfb (on a display the server picks itself), and on
request openbox, a D-Bus session bus and an accessibility bus, then the
program under test. It stops exactly what it started, by pid or by the
process group it created for it, even when a test fails half-way.

X helpers drive real input through XTest and read what the window manager
and the server say about windows; the watcher records every map and unmap of
top-level windows in the order the server reports them. AT-SPI helpers read
what a screen reader would: Qt draws buttons inside its windows (they are
not X windows), so their captions and places come from there.
"""

import contextlib
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from Xlib import X, XK, Xatom
from Xlib import display as xdisplay
from Xlib import error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

# Generous: these are upper bounds for things that normally take a few
# milliseconds, and a loaded CI machine (ctest -j16) can be slow.
TIMEOUT = 15.0

PROGRAM_CLASS = "request-worker"
NOTICE_TITLE = "request-worker"
MAIN_TITLE = "Form1"

_SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
_accessibility_used = False


def dying_with_us(argv):
    """`argv` made to get a SIGKILL should the test process itself be killed
    (ctest's timeout). Start it with start_new_session=True too: its own
    process group, so that cleanup reaches whatever it spawns. Both are set
    up with no Python code between fork and exec (no preexec_fn), since such
    code can deadlock in a child forked from a process with threads, as the
    sessions are."""
    return [_SETPRIV, "--pdeathsig", "KILL", "--", *argv]


def wait_until(predicate, timeout=TIMEOUT, interval=0.005, what="condition"):
    """Polls `predicate` until it returns something true; raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


class Program:
    """The program under test, started by Session.start()."""

    def __init__(self, popen, stderr_path):
        self.popen = popen
        self.pid = popen.pid
        self._stderr_path = stderr_path

    def wait(self, timeout=TIMEOUT):
        """The exit status; raises TimeoutError if it is still running."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"the program (pid {self.pid}) still runs after {timeout:.1f} s") from None

    def running(self):
        return self.popen.poll() is None

    def stderr(self):
        with open(self._stderr_path, encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait()


class Session:
    """Xvfb [+ openbox] [+ D-Bus session bus + AT-SPI bus]. Use as a context manager."""

    def __init__(self, window_manager=True, accessibility=False):
        self.window_manager = window_manager
        self.accessibility = accessibility
        self._programs = []
        self._stack = contextlib.ExitStack()
        self.display_name = None
        self.x = None
        self.watcher = None
        self.bus_address = None
        self.a11y_bus_address = None
        self.atspi = None

    # --- life cycle ---------------------------------------------------------

    def __enter__(self):
        self._stack.__enter__()
        try:
            self._tmp = self._stack.enter_context(tempfile.TemporaryDirectory(prefix="rw-e2e-"))
            self._runtime = os.path.join(self._tmp, "run")
            os.mkdir(self._runtime, 0o700)
            self._start_xvfb()
            self.x = X11(self.display_name)
            self._stack.callback(self.x.close)
            self.watcher = WindowWatcher(self.display_name)
            self._stack.callback(self.watcher.stop)
            if self.window_manager:
                self._start_openbox()
            if self.accessibility:
                self._start_buses()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        # Everything was pushed on the stack as it started: it unwinds in
        # reverse, the program first and the X server last.
        self._stack.close()
        return False

    def base_environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self._tmp,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self._runtime,
            "XDG_CONFIG_HOME": os.path.join(self._tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self._tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(self._tmp, "data"),
            "DISPLAY": self.display_name,
            # Never the developer's bus, and no bus auto-launch either.
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address or f"unix:path={self._tmp}/no-bus",
        }
        return env

    def _spawn(self, name, argv, env=None, **kwargs):
        log = open(os.path.join(self._tmp, f"{name}.log"), "wb")
        self._stack.callback(log.close)
        popen = subprocess.Popen(
            dying_with_us(argv),
            env=env if env is not None else self.base_environment(),
            stdin=subprocess.DEVNULL,
            stdout=kwargs.pop("stdout", log),
            stderr=log,
            start_new_session=True,
            **kwargs,
        )
        self._stack.callback(_stop_group, popen)
        return popen

    def log(self, name):
        with open(os.path.join(self._tmp, f"{name}.log"), encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            popen = self._spawn(
                "Xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                 "-dpi", "96", "-noreset"],
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                pass_fds=(write_end,),
            )
            os.close(write_end)
            write_end = None
            number = _read_line(read_end, TIMEOUT, "Xvfb to report its display")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if popen.poll() is not None or not number.isdigit():
            raise RuntimeError(f"Xvfb did not start: {self.log('Xvfb')}")
        self.display_name = f":{number}"

    def _start_openbox(self):
        self._spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(self.x.window_manager_running, what="openbox to manage the screen")
        # openbox claims the screen before its event loop runs; the program
        # asks for its frame extents and waits only so long for an answer.
        self.x.wait_for_window_manager_answers()

    def _start_buses(self):
        global _accessibility_used
        # libatspi keeps its first bus for the life of the process.
        if _accessibility_used:
            raise RuntimeError("one accessibility session per process: run each such test class on its own")
        _accessibility_used = True
        config = os.path.join(self._tmp, "session-bus.conf")
        with open(config, "w") as stream:
            # No service directories: nothing is started on demand behind our back.
            stream.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f"<busconfig><type>session</type><listen>unix:dir={self._tmp}</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"
            )
        popen = self._spawn(
            "dbus-session",
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE,
        )
        self.bus_address = _read_line(popen.stdout.fileno(), TIMEOUT, "the session bus to start")
        popen.stdout.close()
        if not self.bus_address:
            raise RuntimeError(f"dbus-daemon did not start: {self.log('dbus-session')}")
        self._spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.a11y_bus_address = wait_until(self.x.accessibility_bus_address,
                                           what="the accessibility bus to announce itself")
        # The test process reads the same buses.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_bus_address
        os.environ["DISPLAY"] = self.display_name
        self.atspi = Accessibility()

    # --- the program under test ---------------------------------------------

    def start(self, binary, env=None, unset=(), wrapper=()):
        """Starts `binary` in this session, with AT-SPI on when the session has
        it; `wrapper` is a command that execs it (setpriv, prlimit...)."""
        environment = self.base_environment()
        if self.accessibility:
            # Qt finds the accessibility bus through the session bus. (Qt 6.4
            # ignores a bus given in AT_SPI_BUS_ADDRESS: it connects but never
            # registers, so that variable is left out on purpose.)
            environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        environment.update(env or {})
        for name in unset:
            environment.pop(name, None)
        stderr_path = os.path.join(self._tmp, f"program-{len(self._programs)}.stderr")
        with open(stderr_path, "wb") as stderr:
            popen = subprocess.Popen(dying_with_us([*wrapper, binary]), env=environment,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                     start_new_session=True)
        program = Program(popen, stderr_path)
        self._programs.append(program)
        self._stack.callback(program.kill)
        return program

    def start_main_window(self, binary, **kwargs):
        """Starts the program and waits until Form1 is viewable (and focused,
        under a window manager). Returns (program, Form1's X window)."""
        mark = self.watcher.mark()
        program = self.start(binary, **kwargs)
        record = self.watcher.wait_for_map(title=MAIN_TITLE, after=mark, program=program)
        window = self.x.window(record.window)
        wait_until(lambda: self.x.viewable(window), what="Form1 to become viewable")
        if self.window_manager:
            wait_until(lambda: self.x.has_focus(window), what="Form1 to get the focus")
        return program, window


def _read_line(fd, timeout, what):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise TimeoutError(f"timed out waiting for {what}")
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def _stop_group(popen, grace=3.0):
    # Each helper leads its own group: the group takes its children too
    # (the accessibility bus launcher's dbus-daemon and registry).
    for sig in (signal.SIGTERM, signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(popen.pid, sig)
        try:
            popen.wait(grace)
            # The leader went; make sure no member of its group stays.
            with contextlib.suppress(ProcessLookupError):
                os.killpg(popen.pid, signal.SIGKILL)
            return
        except subprocess.TimeoutExpired:
            continue
    popen.wait()


# --- X -------------------------------------------------------------------------


class X11:
    """Queries and XTest input on one connection, used from one thread."""

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)
        # Windows come and go while we look at them; errors about those are
        # expected and would only be printed.
        self.display.set_error_handler(lambda error, request=None: None)
        if not self.display.has_extension("XTEST"):
            raise RuntimeError("the X server has no XTEST extension")
        self.root = self.display.screen().root
        self._atoms = {}

    def close(self):
        with contextlib.suppress(xerror.ConnectionClosedError, OSError):
            self.display.close()

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.display.intern_atom(name)
        return self._atoms[name]

    def window(self, window_id):
        return self.display.create_resource_object("window", window_id)

    # --- properties ---

    def _property(self, window, name, type_=X.AnyPropertyType):
        try:
            return window.get_full_property(self.atom(name), type_)
        except (xerror.BadWindow, xerror.BadDrawable):
            return None

    def window_manager_running(self):
        check = self._property(self.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
        if check is None or not check.value:
            return False
        child = self._property(self.window(check.value[0]), "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
        owner = self.display.get_selection_owner(self.atom("WM_S0"))
        return child is not None and list(child.value) == [check.value[0]] and owner != X.NONE

    def wait_for_window_manager_answers(self, timeout=TIMEOUT):
        """Waits until the window manager answers _NET_REQUEST_FRAME_EXTENTS,
        asking again now and then: a request it got while still starting up
        may go unanswered."""
        probe = self.root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        probe.set_wm_class("e2e-probe", "E2e-probe")
        probe.set_wm_name("e2e-probe")
        request = xevent.ClientMessage(window=probe, client_type=self.atom("_NET_REQUEST_FRAME_EXTENTS"),
                                       data=(32, [0, 0, 0, 0, 0]))
        deadline = time.monotonic() + timeout
        try:
            while True:
                self.root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
                self.flush()
                with contextlib.suppress(TimeoutError):
                    wait_until(lambda: self.frame_extents(probe) is not None, 0.05)
                    return
                if time.monotonic() > deadline:
                    raise TimeoutError(f"openbox did not answer _NET_REQUEST_FRAME_EXTENTS in {timeout:.1f} s")
        finally:
            probe.destroy()
            self.flush()

    def accessibility_bus_address(self):
        prop = self._property(self.root, "AT_SPI_BUS")
        return prop.value.decode() if prop is not None and prop.value else None

    def title(self, window):
        return window_title(self, window)

    def wm_class(self, window):
        return window_class(self, window)

    def has_focus(self, window):
        """Whether keys go to `window`: the window manager says it is active
        (it may say so before it moves the focus) and the server agrees."""
        focus = self.display.get_input_focus().focus
        focused = focus.id if hasattr(focus, "id") else focus
        return self.active_window() == window.id and focused == window.id

    def active_window(self):
        prop = self._property(self.root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        return prop.value[0] if prop is not None and prop.value else None

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except (xerror.BadWindow, xerror.BadDrawable):
            return False

    # --- windows and geometry ---

    def clients(self):
        """Top-level client windows (those with WM_CLASS), inside frames or not."""
        found = []

        def walk(window, depth):
            try:
                children = window.query_tree().children
            except xerror.BadWindow:
                return
            for child in children:
                if self.wm_class(child) is not None:
                    found.append(child)
                elif depth < 3:
                    walk(child, depth + 1)

        walk(self.root, 0)
        return found

    def find_windows(self, title=None, wm_class=None, viewable=True):
        return [w for w in self.clients()
                if (title is None or self.title(w) == title)
                and (wm_class is None or wm_class in (self.wm_class(w) or ()))
                and (not viewable or self.viewable(w))]

    def client_geometry(self, window):
        """(x, y, width, height) of the client area, in root coordinates."""
        geometry = window.get_geometry()
        origin = self.root.translate_coords(window, 0, 0)
        return (origin.x, origin.y, geometry.width, geometry.height)

    def frame_extents(self, window):
        """(left, right, top, bottom) from _NET_FRAME_EXTENTS, or None."""
        prop = self._property(window, "_NET_FRAME_EXTENTS", Xatom.CARDINAL)
        return tuple(prop.value) if prop is not None and len(prop.value) == 4 else None

    def frame_geometry(self, window):
        x, y, width, height = self.client_geometry(window)
        left, right, top, bottom = self.frame_extents(window) or (0, 0, 0, 0)
        return (x - left, y - top, width + left + right, height + top + bottom)

    # --- input ---

    def _keycode(self, name):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise ValueError(f"no key for {name}")
        return code

    def queue_click(self, x=None, y=None, button=1):
        """Queues a click at root (x, y), or where the pointer is; nothing is
        sent until flush().

        Qt 6.4 (a bare QPushButton program as well) does not keep the order
        of a batch that mixes a click with what follows it: a motion is
        handled before the click's release, which then lands off the button,
        and keys are handled before the click. The server's order is right,
        and no person is that fast; so a batch here is keys only, or one
        click repeated in place."""
        if x is not None:
            xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.display, X.ButtonPress, button)
        xtest.fake_input(self.display, X.ButtonRelease, button)

    def queue_key(self, name, shift=False):
        """Queues a key press and release: "Tab", "Return", "space", "Escape"..."""
        if shift:
            xtest.fake_input(self.display, X.KeyPress, self._keycode("Shift_L"))
        code = self._keycode(name)
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        if shift:
            xtest.fake_input(self.display, X.KeyRelease, self._keycode("Shift_L"))

    def flush(self):
        # sync rather than flush: once it returns, the server has taken every
        # queued event, in order, in one go.
        self.display.sync()

    def click(self, x, y):
        self.queue_click(x, y)
        self.flush()

    def key(self, name, shift=False):
        self.queue_key(name, shift)
        self.flush()

    def close_window(self, window, via_window_manager=True):
        """Closes a window as a title-bar close button does."""
        if via_window_manager:
            # _NET_CLOSE_WINDOW: source 2, a pager or taskbar acting for the user.
            message = xevent.ClientMessage(window=window, client_type=self.atom("_NET_CLOSE_WINDOW"),
                                           data=(32, [X.CurrentTime, 2, 0, 0, 0]))
            mask = X.SubstructureRedirectMask | X.SubstructureNotifyMask
            self.root.send_event(message, event_mask=mask)
        else:
            message = xevent.ClientMessage(window=window, client_type=self.atom("WM_PROTOCOLS"),
                                           data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
            window.send_event(message, event_mask=0)
        self.flush()

    # --- pictures ---

    def screenshot(self, path=None, area=None):
        """The screen (or area (x, y, w, h)) as rows of (r, g, b); optionally saved as PNG."""
        x, y, width, height = area or (0, 0, self.display.screen().width_in_pixels,
                                       self.display.screen().height_in_pixels)
        image = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows = []
        for row in range(height):
            line = data[row * width * 4:(row + 1) * width * 4]
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)])
        if path:
            _write_png(path, rows)
        return rows


def window_title(x, window):
    for name, type_ in (("_NET_WM_NAME", x.atom("UTF8_STRING")), ("WM_NAME", X.AnyPropertyType)):
        try:
            prop = window.get_full_property(x.atom(name), type_)
        except (xerror.BadWindow, xerror.BadDrawable):
            return None
        if prop is not None and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else value
    return None


def window_class(x, window):
    try:
        prop = window.get_full_property(Xatom.WM_CLASS, Xatom.STRING)
    except (xerror.BadWindow, xerror.BadDrawable):
        return None
    if prop is None:
        return None
    value = prop.value.decode() if isinstance(prop.value, bytes) else prop.value
    return tuple(part for part in value.split("\0") if part)


def _write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# --- the watcher -------------------------------------------------------------------


class MapRecord:
    def __init__(self, seq, when, kind, window, wm_class, title):
        self.seq, self.when, self.kind = seq, when, kind
        self.window, self.wm_class, self.title = window, wm_class, title

    @property
    def is_notice(self):
        return self.title == NOTICE_TITLE and self.wm_class is not None and PROGRAM_CLASS in self.wm_class

    def __repr__(self):
        return f"<{self.kind} #{self.seq} {self.title!r} {self.wm_class} 0x{self.window:x} at {self.when:.3f}>"


class WindowWatcher:
    """Records maps and unmaps of top-level client windows, in server order.

    Clients are created as children of the root, so CreateNotify tells of
    each; the watcher then listens on the window itself, which reports its
    own map even after the window manager has put it in a frame.
    """

    def __init__(self, display_name):
        self._x = X11(display_name)
        self._lock = threading.Condition()
        self._records = []
        self._parents = {}  # client window id -> parent id
        self._mapped = set()
        self._known = {}  # window id -> (wm_class, title) seen at its last map
        self._barriers = 0
        self._awaited = set()  # barrier() atoms not yet seen
        self._announced = set()  # barrier() atoms seen
        self._stop = False
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(TIMEOUT):
            raise TimeoutError("the window watcher did not start")

    def stop(self):
        self._stop = True
        self._thread.join(TIMEOUT)
        self._x.close()

    def mark(self):
        """A position in the record: wait_for_map(after=mark) sees only what came later."""
        with self._lock:
            return len(self._records)

    def records(self, after=0):
        with self._lock:
            return list(self._records[after:])

    def notices(self, after=0):
        return [r for r in self.records(after) if r.kind == "map" and r.is_notice]

    def wait_for(self, predicate, timeout=TIMEOUT, what="a window"):
        """Waits until predicate(records) returns something true, and returns it."""
        with self._lock:
            result = self._lock.wait_for(lambda: predicate(self._records), timeout)
            if not result:
                raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}; saw {self._records}")
            return result

    def wait_for_map(self, title, after=0, program=None, timeout=None):
        timeout = timeout or TIMEOUT
        def found(records):
            for record in records[after:]:
                if record.kind == "map" and record.title == title and PROGRAM_CLASS in (record.wm_class or ()):
                    return record
            if program is not None and not program.running():
                raise RuntimeError(f"the program ended ({program.popen.returncode}) before {title!r} mapped:"
                                   f" {program.stderr()}")
            return None

        return self.wait_for(found, timeout, f"{title!r} to map")

    def barrier(self, x):
        """Returns once the watcher has seen every event the server sent
        before this call: a property set on the root now is announced after
        them. Each barrier has an atom of its own (window ids get reused)."""
        self._barriers += 1
        atom = x.atom(f"_E2E_BARRIER_{os.getpid()}_{id(self)}_{self._barriers}")
        with self._lock:
            self._awaited.add(atom)
        x.root.change_property(atom, Xatom.CARDINAL, 32, [self._barriers])
        x.flush()
        try:
            with self._lock:
                if not self._lock.wait_for(lambda: atom in self._announced, TIMEOUT):
                    raise TimeoutError("the window watcher fell behind the server")
        finally:
            with self._lock:
                self._awaited.discard(atom)
                self._announced.discard(atom)
            x.root.delete_property(atom)
            x.flush()

    def wait_for_unmap(self, window_id, after=0, timeout=TIMEOUT):
        return self.wait_for(
            lambda records: next((r for r in records[after:] if r.kind == "unmap" and r.window == window_id), None),
            timeout, f"window 0x{window_id:x} to unmap")

    def _run(self):
        x = self._x
        root = x.root
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        x.display.sync()
        self._ready.set()
        fd = x.display.fileno()
        while not self._stop:
            if not x.display.pending_events():
                select.select([fd], [], [], 0.05)
                if not x.display.pending_events():
                    continue
            try:
                event = x.display.next_event()
                self._handle(event, root)
            except (xerror.BadWindow, xerror.BadDrawable, xerror.BadMatch):
                continue  # The window went while we looked at it.

    def _handle(self, event, root):
        if getattr(event, "send_event", False):
            return  # ICCCM's synthetic copies: the real event comes too.
        if event.type == X.PropertyNotify:
            with self._lock:
                if event.atom in self._awaited and event.state == X.PropertyNewValue:
                    self._announced.add(event.atom)
                    self._lock.notify_all()
        elif event.type == X.CreateNotify and event.parent.id == root.id:
            self._parents[event.window.id] = root.id
            event.window.change_attributes(event_mask=X.StructureNotifyMask)
            self._x.display.sync()
            # Mapped before we listened: count it now, or it is never seen.
            if event.window.get_attributes().map_state != X.IsUnmapped:
                self._note("map", event.window)
        elif event.type == X.ReparentNotify:
            self._parents[event.window.id] = event.parent.id
        elif event.type in (X.MapNotify, X.UnmapNotify):
            window = event.window
            top_level = self._parents.get(window.id) == root.id
            # A root child reports its map both to the root and to itself;
            # one is enough. A framed client reports only to itself.
            if event.event.id == root.id and not top_level:
                return
            if event.event.id != root.id and top_level:
                return
            if window.id not in self._parents:
                return
            self._note("map" if event.type == X.MapNotify else "unmap", window)
        elif event.type == X.DestroyNotify:
            # A program that exits without unmapping leaves the server to
            # destroy its windows; then no UnmapNotify comes to us.
            self._parents.pop(event.window.id, None)
            self._note("unmap", event.window)

    def _note(self, kind, window):
        if kind == "map":
            if window.id in self._mapped:
                return
            wm_class = window_class(self._x, window)
            if wm_class is None:
                return  # Not a client window (a frame, a menu...).
            self._mapped.add(window.id)
            self._known[window.id] = (wm_class, window_title(self._x, window))
        else:
            if window.id not in self._mapped:
                return
            self._mapped.discard(window.id)
        wm_class, title = self._known[window.id]
        with self._lock:
            self._records.append(MapRecord(len(self._records), time.monotonic(), kind, window.id, wm_class, title))
            self._lock.notify_all()


# --- AT-SPI ------------------------------------------------------------------------


class Accessibility:
    """What a screen reader sees, through the session's accessibility bus."""

    def __init__(self):
        import pyatspi  # Reads the bus addresses from the environment on first use.
        from gi.repository import Atspi

        self.pyatspi = pyatspi
        self.Atspi = Atspi

    def _fresh(self, accessible):
        # No main loop runs here to apply change events to libatspi's cache,
        # so every read goes to the program itself.
        with contextlib.suppress(Exception):
            accessible.clear_cache()
        return accessible

    def application(self, pid, timeout=TIMEOUT):
        def find():
            desktop = self._fresh(self.pyatspi.Registry.getDesktop(0))
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                with contextlib.suppress(Exception):
                    if app is not None and app.get_process_id() == pid:
                        app.set_cache_mask(self.Atspi.Cache.NONE)
                        return app
            return None

        return wait_until(find, timeout, 0.02, f"the program (pid {pid}) on the accessibility bus")

    def children(self, accessible):
        accessible = self._fresh(accessible)
        return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]

    def descendants(self, accessible):
        for child in self.children(accessible):
            if child is None:
                continue
            yield child
            yield from self.descendants(child)

    def role(self, accessible):
        return self._fresh(accessible).getRoleName()

    def name(self, accessible):
        return self._fresh(accessible).name

    def states(self, accessible):
        return self._fresh(accessible).getState()

    def frame(self, app, name=MAIN_TITLE, timeout=TIMEOUT):
        """The application's top-level object called `name`."""
        return wait_until(lambda: next((c for c in self.children(app)
                                        if c is not None and self.name(c) == name), None),
                          timeout, 0.02, f"the top-level object {name!r}")

    def extents(self, accessible):
        """(x, y, width, height) on the screen."""
        box = self._fresh(accessible).queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    def push_buttons(self, parent):
        """{name: (x, y, width, height) on the screen} of the push buttons under parent."""
        return {self.name(c): self.extents(c) for c in self.descendants(parent) if self.role(c) == "push button"}

    def focused(self, app):
        """The name of the object holding the keyboard focus, or None."""
        for accessible in self.descendants(app):
            if self.states(accessible).contains(self.pyatspi.STATE_FOCUSED):
                return self.name(accessible)
        return None

    def dialogs(self, app):
        return [c for c in self.children(app) if c is not None and self.role(c) in ("alert", "dialog")]

    def notice_content(self, dialog):
        """(label texts, push button names) of a message box."""
        labels = [self.name(c) for c in self.descendants(dialog) if self.role(c) == "label" and self.name(c)]
        buttons = [self.name(c) for c in self.descendants(dialog) if self.role(c) == "push button"]
        return labels, buttons
