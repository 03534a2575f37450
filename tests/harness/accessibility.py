"""What a screen reader sees: Qt draws buttons inside its windows (they are
not X windows), so their captions and places come from AT-SPI."""

import contextlib
import os

from .processes import TIMEOUT, wait_until
from .program import MAIN_TITLE

class Accessibility:
    """What a screen reader sees, through the session's accessibility bus."""

    def __init__(self):
        import pyatspi  # Reads the bus addresses from the environment on first use.
        from gi.repository import Atspi, Gio, GLib

        self.pyatspi = pyatspi
        self.Atspi, self.Gio, self.GLib = Atspi, Gio, GLib
        self._sender = None  # A connection of our own for actions sent without waiting.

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
        """The role's name as pyatspi's constants have it ("push button", "label", ...)."""
        role = self._fresh(accessible).get_role()
        # at-spi2-core 2.56 (Debian 13) calls push buttons "button"; the
        # role itself is the same.
        if role == self.pyatspi.ROLE_PUSH_BUTTON:
            return "push button"
        return self.Atspi.role_get_name(role)

    def name(self, accessible):
        return self._fresh(accessible).name

    def description(self, accessible):
        return self._fresh(accessible).description

    def announced(self, dialog):
        """(role, name, description): what a screen reader says of a box as it
        comes up, before it reads any of the box's labels (Orca 48 reads a
        label only when it has three words or more)."""
        return self.role(dialog), self.name(dialog), self.description(dialog)

    def action(self, accessible, name="Press"):
        """AT-SPI's DoAction `name` on `accessible` as a message to send later
        with `send`: read while the program runs, since the program must
        answer what the action's index is."""
        action = self._fresh(accessible).queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if name not in names:
            raise ValueError(f"{self.name(accessible)!r} has no action {name!r}, only {names}")
        message = self.Gio.DBusMessage.new_method_call(accessible.app.bus_name, accessible.path,
                                                       "org.a11y.atspi.Action", "DoAction")
        message.set_body(self.GLib.Variant("(i)", (names.index(name),)))
        message.set_flags(self.Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        return message

    def send(self, *messages):
        """Sends the messages in order without waiting for the program, as
        switch access or voice control presses one button after another, so
        that they can be queued while the program is stopped; returns once
        the bus has passed them on (it answers a question of ours asked
        after them)."""
        if self._sender is None:
            flags = (self.Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | self.Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._sender = self.Gio.DBusConnection.new_for_address_sync(os.environ["AT_SPI_BUS_ADDRESS"], flags)
        for message in messages:
            self._sender.send_message(message.copy(), self.Gio.DBusSendMessageFlags.NONE)
        self._sender.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               None, None, self.Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000))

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
