"""Orca, the screen reader, on a desktop's accessibility bus with its speech
off: what it would have said, read from its debug log as it writes it."""

import json
import os
import re
import select
import termios
import threading
import time

from .processes import TIMEOUT, stop_group

# Each thing Orca would say is a line of its debug log, also with speech off:
# "12:00:00.000000 - SPEECH OUTPUT: 'Read.' {'established': False}" (Orca 48;
# Orca 43 writes no space before the voice, and may name the voice).
_SPOKEN = re.compile(r" - SPEECH OUTPUT: '(.*?)'(?: voice=\S+)? ?(?:\{[^{}]*\})?\s*$")
# The line each version writes once it listens to the applications' events:
# Orca 43, then Orca 48.
_LISTENING = re.compile(r" - ORCA: (Startup complete notification made|Starting Atspi main event loop)")

# Orca refuses to start while any other process of its user is called orca
# (`pgrep -u UID -x orca`), and --replace would kill that one: a user's own
# Orca or another suite's. Ours runs in a PID namespace of its own, with a
# /proc that shows only it, so that neither sees the other. The user
# namespace maps our uid onto itself, which unprivileged users may create
# and which keeps D-Bus's EXTERNAL authentication working; --kill-child
# takes Orca along should unshare die, and the namespace ends with its first
# process, Orca.
_OWN_PROCESSES = ["unshare", "--user", "--map-current-user", "--pid", "--fork", "--mount-proc", "--kill-child"]


class ScreenReader:
    """Orca on `desktop` (a started Desktop with an accessibility bus), its
    speech turned off in its settings and its debug log on. Use as a context
    manager; it stops with the desktop at the latest."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.popen = None
        self._lines = []
        self._changed = threading.Condition()
        self._reader = None

    def __enter__(self):
        environment = self.desktop.environment()
        # Orca's settings live in $XDG_DATA_HOME/orca.
        preferences = os.path.join(environment["XDG_DATA_HOME"], "orca")
        os.makedirs(preferences, exist_ok=True)
        with open(os.path.join(preferences, "user-settings.conf"), "w") as stream:
            json.dump({"general": {"enableSpeech": False},
                       "profiles": {"default": {"profile": ["Default", "default"], "enableSpeech": False}},
                       "pronunciations": {}, "keybindings": {}}, stream)
        # The debug log goes to a terminal: Python buffers a file Orca opens
        # by the block, a terminal by the line, so each line comes as written.
        master, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST  # Lines end in "\n" alone.
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.log_path = self.desktop.log_path("orca-debug")
        try:
            self.popen = self.desktop.spawn("orca", [*_OWN_PROCESSES, "orca", "--debug-file", os.ttyname(slave)],
                                            env=environment)
        except BaseException:
            os.close(master)
            os.close(slave)
            raise
        self._reader = threading.Thread(target=self._read, args=(master, slave), daemon=True)
        self._reader.start()
        self.wait_for_line(_LISTENING, what="Orca to listen to the applications")
        return self

    def __exit__(self, *exc):
        stop_group(self.popen)
        self._reader.join(TIMEOUT)
        return False

    def _read(self, master, slave):
        pending = b""
        with open(self.log_path, "wb") as log:
            while True:
                # Woken now and then to see whether Orca has ended.
                if not select.select([master], [], [], 0.1)[0]:
                    if self.popen.poll() is not None:
                        break
                    continue
                chunk = os.read(master, 65536)
                log.write(chunk)
                log.flush()
                pending += chunk
                *complete, pending = pending.split(b"\n")
                with self._changed:
                    self._lines.extend(line.decode("utf-8", "replace") for line in complete)
                    self._changed.notify_all()
        os.close(master)
        os.close(slave)

    def _wait(self, found, timeout, what):
        """found(lines) once it returns something true; raises on timeout or when Orca ends."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = found(self._lines)
                if value:
                    return value
                if self.popen.poll() is not None:
                    raise RuntimeError(f"Orca ended ({self.popen.returncode}) before {what}: "
                                       f"{self.desktop.log('orca')}\nits debug log: {self.log_path}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}; Orca said "
                                       f"{self.spoken()}\nits debug log: {self.log_path}")
                self._changed.wait(min(remaining, 0.1))  # Also to see whether Orca has ended.

    def wait_for_line(self, pattern, timeout=TIMEOUT, what="a line of Orca's"):
        return self._wait(lambda lines: any(pattern.search(line) for line in lines), timeout, what)

    def spoken(self):
        """Everything Orca would have said so far, one utterance an item."""
        with self._changed:
            return [m.group(1) for m in map(_SPOKEN.search, self._lines) if m]

    def wait_until_said(self, found, timeout=TIMEOUT, what="Orca to say something"):
        """found(utterances) once it returns something true (re-checked as Orca writes)."""
        return self._wait(lambda lines: found([m.group(1) for m in map(_SPOKEN.search, lines) if m]),
                          timeout, what)
