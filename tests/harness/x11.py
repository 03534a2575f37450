"""Queries and real input (XTest) on one X connection, and what the window
manager and the server say about windows."""

import contextlib
import select
import struct
import time
import zlib

from Xlib import X, XK, Xatom
from Xlib import display as xdisplay
from Xlib import error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

from .processes import TIMEOUT, wait_until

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
        may go unanswered. Returns the answer (left, right, top, bottom)."""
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
                    return self.frame_extents(probe)
                if time.monotonic() > deadline:
                    raise TimeoutError(f"openbox did not answer _NET_REQUEST_FRAME_EXTENTS in {timeout:.1f} s")
        finally:
            probe.destroy()
            self.flush()

    def wait_for_window_manager_to_frame(self, timeout=TIMEOUT):
        """Waits until the window manager frames a window it is given: a
        probe is mapped, framed (reparented, _NET_FRAME_EXTENTS set) and
        destroyed again, and the window manager has let go of it."""
        probe = self.root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        probe.set_wm_class("e2e-probe", "E2e-probe")
        probe.set_wm_name("e2e-probe")
        probe.map()
        self.flush()
        try:
            wait_until(lambda: self.viewable(probe) and self.frame_extents(probe) is not None
                       and probe.query_tree().parent.id != self.root.id, timeout,
                       what="the window manager to frame a window")
        finally:
            probe.destroy()
            self.flush()
        wait_until(lambda: probe.id not in self.client_list(), timeout,
                   what="the window manager to let go of a window destroyed")

    def work_area(self):
        """The first desktop's _NET_WORKAREA (x, y, width, height): the screen
        less the panels, as the window manager keeps it; None without one."""
        prop = self._property(self.root, "_NET_WORKAREA", Xatom.CARDINAL)
        return tuple(prop.value[:4]) if prop is not None and len(prop.value) >= 4 else None

    def window_pid(self, window):
        """The process that owns `window`, as its _NET_WM_PID says, or None."""
        prop = self._property(window, "_NET_WM_PID", Xatom.CARDINAL)
        return prop.value[0] if prop is not None and prop.value else None

    def client_list(self):
        """The windows the window manager manages (_NET_CLIENT_LIST)."""
        prop = self._property(self.root, "_NET_CLIENT_LIST", Xatom.WINDOW)
        return list(prop.value) if prop is not None else []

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

    def child_windows(self, window):
        """The X windows inside a client window (its widgets that have one)."""
        try:
            return [child.id for child in window.query_tree().children]
        except xerror.BadWindow:
            return []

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

    def shows_whole(self, window):
        """Whether each of the window's ancestors (the window manager's frame
        among them) holds all of its area: openbox's minimise and restore
        animations cut a frame down to its title bar for a moment, while the
        window itself is viewable, in place and focused, and a click meant
        for it lands on whatever lies under the frame."""
        x, y, width, height = self.client_geometry(window)
        ancestor = window.query_tree().parent
        while ancestor.id != self.root.id:
            geometry = ancestor.get_geometry()
            origin = self.root.translate_coords(ancestor, 0, 0)
            if (x < origin.x or y < origin.y or x + width > origin.x + geometry.width
                    or y + height > origin.y + geometry.height):
                return False
            ancestor = ancestor.query_tree().parent
        return True

    def pointer(self):
        """(x, y, the top-level window under the pointer or 0, button mask)."""
        reply = self.root.query_pointer()
        child = reply.child.id if hasattr(reply.child, "id") else reply.child
        return (reply.root_x, reply.root_y, child, reply.mask)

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

    def pointer_let_go(self):
        """Waits until no client holds the pointer: the window manager's grab
        on a click (click to focus) has replayed the press to the program,
        and the release has followed it."""

        def free():
            grabbed = self.root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                                             X.CurrentTime)
            if grabbed != X.GrabSuccess:
                return False
            self.display.ungrab_pointer(X.CurrentTime)
            self.flush()
            return True

        wait_until(free, what="the pointer to be let go")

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

    # --- what a pager, a task bar or another program asks for ---

    def ask_window_manager(self, window, message, data):
        """Sends the client message `message` about `window` to the window
        manager, as pagers and task bars do (EWMH, ICCCM)."""
        request = xevent.ClientMessage(window=window, client_type=self.atom(message),
                                       data=(32, (list(data) + [0] * 5)[:5]))
        self.root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.flush()

    def minimise(self, window):
        """WM_CHANGE_STATE to IconicState, as ICCCM has a client ask for it."""
        self.ask_window_manager(window, "WM_CHANGE_STATE", [3])

    def activate(self, window):
        """_NET_ACTIVE_WINDOW from a pager or task bar (source 2): raise,
        restore and focus, as a click on its task bar entry does."""
        self.ask_window_manager(window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime, 0])

    def change_state(self, window, add, state):
        """_NET_WM_STATE: adds (or removes) one state, such as "_NET_WM_STATE_SHADED"."""
        self.ask_window_manager(window, "_NET_WM_STATE", [1 if add else 0, self.atom(state), 0, 2])

    def states(self, window):
        """The names in the window's _NET_WM_STATE."""
        prop = self._property(window, "_NET_WM_STATE", Xatom.ATOM)
        return {self.display.get_atom_name(atom) for atom in prop.value} if prop is not None else set()

    def move_to_desktop(self, window, desktop):
        self.ask_window_manager(window, "_NET_WM_DESKTOP", [desktop, 2])

    def show_desktop(self, desktop):
        self.ask_window_manager(self.root, "_NET_CURRENT_DESKTOP", [desktop, X.CurrentTime])

    def current_desktop(self):
        prop = self._property(self.root, "_NET_CURRENT_DESKTOP", Xatom.CARDINAL)
        return prop.value[0] if prop is not None and prop.value else None

    def window_manager_check(self):
        """The window the running window manager names as its own, or None."""
        prop = self._property(self.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
        return prop.value[0] if prop is not None and prop.value else None

    def focus(self, window, timeout=TIMEOUT):
        """XSetInputFocus with no time, as a program or a tool such as
        xdotool moves the keyboard without asking the window manager.
        Returns once the server has told the window it has the keyboard
        (whoever takes it next)."""
        with self._listening(window, X.FocusChangeMask) as listener:
            self.display.set_input_focus(window, X.RevertToParent, X.CurrentTime)
            self.flush()
            self._wait_event(listener, lambda event: event.type == X.FocusIn and event.window.id == window.id
                             and event.detail not in (X.NotifyPointer, X.NotifyPointerRoot, X.NotifyDetailNone),
                             timeout, f"the server to give 0x{window.id:x} the keyboard")

    def input_focus(self):
        """The id of the window the server sends keys to."""
        focus = self.display.get_input_focus().focus
        return focus.id if hasattr(focus, "id") else focus

    def round_trip(self, window, timeout=TIMEOUT):
        """Returns once the program that owns `window` has read every event
        the server sent it before this call: it answers _NET_WM_PING as its
        toolkit reads the ping, in turn with the rest. (Its toolkit still
        has to act on them; what it reads in order it acts on in order.)
        Returns the ping's number, by which its answer is found among the
        program's requests (SyscallLog.focus_asked_between_pings)."""
        self._pings = getattr(self, "_pings", 0) + 1
        expected = [self.atom("_NET_WM_PING"), self._pings, window.id]
        with self._listening(self.root, X.StructureNotifyMask) as listener:
            ping = xevent.ClientMessage(window=window, client_type=self.atom("WM_PROTOCOLS"),
                                        data=(32, expected + [0, 0]))
            window.send_event(ping, event_mask=0)
            self.flush()
            self._wait_event(listener, lambda event: event.type == X.ClientMessage
                             and event.client_type == self.atom("WM_PROTOCOLS") and list(event.data[1][:3]) == expected,
                             timeout, f"the program to answer _NET_WM_PING on 0x{window.id:x}")
        return self._pings

    @contextlib.contextmanager
    def _listening(self, window, mask):
        """A connection of its own that gets `mask`'s events on `window`
        from now on (this one's events are never read)."""
        listener = xdisplay.Display(self.display.get_display_name())
        try:
            listener.create_resource_object("window", window.id).change_attributes(event_mask=mask)
            listener.sync()
            yield listener
        finally:
            listener.close()

    @staticmethod
    def _wait_event(listener, wanted, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            while listener.pending_events():
                if wanted(listener.next_event()):
                    return
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
            select.select([listener.fileno()], [], [], remaining)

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
            write_png(path, rows)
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


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
