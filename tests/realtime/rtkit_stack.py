#!/usr/bin/python3
"""A private RealtimeKit: its own system bus, polkitd and rtkit-daemon, as a
desktop has them, for tests and benchmark runs on a machine that has none.

Everything here needs root: the bus and polkitd drop to their own users,
rtkit-daemon must be able to give other users' threads real-time scheduling,
and polkitd sees a rules folder of its own, bind-mounted over the host's in a
mount namespace only it lives in, so the host's /etc is never touched. The
stack stops exactly what it started.
"""

import contextlib
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from gi.repository import Gio, GLib

import harness

SYSTEM_CONFIG = "/usr/share/dbus-1/system.conf"
POLKITD = "/usr/lib/polkit-1/polkitd"
RTKIT_DAEMON = "/usr/libexec/rtkit-daemon"
POLKIT_RULES = "/etc/polkit-1/rules.d"
RTKIT_ACTIONS = ("org.freedesktop.RealtimeKit1.acquire-real-time",
                 "org.freedesktop.RealtimeKit1.acquire-high-priority")


def missing_prerequisites():
    """Why this machine cannot run the stack, or None."""
    if os.geteuid() != 0:
        return "a private system bus, polkitd and rtkit-daemon need root to start"
    for path in (SYSTEM_CONFIG, POLKITD, RTKIT_DAEMON, POLKIT_RULES):
        if not os.path.exists(path):
            return f"{path} is missing (packages dbus, polkitd, rtkit)"
    for tool in ("dbus-daemon", "unshare", "useradd", "userdel", "setpriv"):
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    return None


def bus_config(socket_path):
    """The stock system bus configuration, listening on `socket_path`: no
    activation of services, no syslog, no pid file, its includes absolute."""
    with open(SYSTEM_CONFIG) as stream:
        text = stream.read()
    text = re.sub(r"<listen>.*?</listen>", f"<listen>unix:path={socket_path}</listen>", text)
    for tag in ("fork", "syslog", "standard_system_servicedirs"):
        text = text.replace(f"<{tag}/>", "")
    text = re.sub(r"<(servicehelper|pidfile)>.*?</\1>", "", text)
    text = text.replace("<includedir>system.d</includedir>",
                        "<includedir>/usr/share/dbus-1/system.d</includedir>")
    return text


def polkit_rule(user, actions):
    """A rule granting `user` the given actions without a login session."""
    listed = ", ".join(f'"{action}"' for action in actions)
    return ("polkit.addRule(function(action, subject) {\n"
            f"    if ([{listed}].indexOf(action.id) >= 0 && subject.user == \"{user}\") {{\n"
            "        return polkit.Result.YES;\n"
            "    }\n"
            "});\n")


class TestUser:
    """An unprivileged account made for the run and removed after it."""

    def __init__(self):
        self.name = f"rw-rt-{os.getpid()}"
        self.home = None

    def __enter__(self):
        # Another program may hold the lock on /etc/passwd for a moment.
        result = None
        deadline = time.monotonic() + harness.TIMEOUT
        while time.monotonic() < deadline:
            result = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                                     "--shell", "/usr/sbin/nologin", self.name],
                                    capture_output=True, text=True)
            if result.returncode != 1 or "lock" not in result.stderr:
                break
            time.sleep(0.05)
        if result.returncode != 0:
            raise RuntimeError(f"useradd {self.name} failed: {result.stderr.strip()}")
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.home = tempfile.mkdtemp(prefix="rw-rt-home-")
        os.chown(self.home, self.uid, self.gid)
        self.runtime = os.path.join(self.home, "run")
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, self.uid, self.gid)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.home, ignore_errors=True)
        deadline = time.monotonic() + harness.TIMEOUT
        while time.monotonic() < deadline:
            result = subprocess.run(["userdel", self.name], capture_output=True, text=True)
            if result.returncode != 1 or "lock" not in result.stderr:
                break
            time.sleep(0.05)
        return False

    def wrapper(self):
        """A command that runs the rest of its command line as this user."""
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"]

    def environment(self):
        return {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                "XDG_DATA_HOME": os.path.join(self.home, "data")}


class Stack:
    """Bus [+ polkitd] [+ rtkit-daemon]. `granted` are the actions the polkit
    rule grants `user`; `rtkit_options` go to rtkit-daemon."""

    def __init__(self, user=None, granted=RTKIT_ACTIONS, polkit=True, rtkit=True, rtkit_options=()):
        self.user, self.granted = user, granted
        self.polkit, self.rtkit = polkit, rtkit
        self.rtkit_options = list(rtkit_options)
        self._stack = contextlib.ExitStack()
        self._rtkit_log = []
        self.address = None
        self.rtkit_pid = None

    def __enter__(self):
        self._stack.__enter__()
        try:
            # Readable by all: the bus socket is for every user.
            self._dir = self._stack.enter_context(tempfile.TemporaryDirectory(prefix="rw-rtkit-"))
            os.chmod(self._dir, 0o755)
            self._start_bus()
            if self.polkit:
                self._start_polkitd()
            if self.rtkit:
                self._start_rtkit()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self._stack.close()
        return False

    def _spawn(self, name, argv, **kwargs):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        if self.address:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        # RealtimeKit's answer takes the bus, rtkit-daemon and a polkit check
        # or two. The program takes it however late it comes, and the tests
        # wait for it; at the strongest nice value it comes as quickly on a
        # machine the suite's other tests keep busy as a desktop's idle
        # services give it, which keeps the tests short.
        return harness.spawn(self._stack, os.path.join(self._dir, f"{name}.log"), ["nice", "-n", "-20", *argv],
                             env, **kwargs)

    def log(self, name):
        if name == "rtkit":
            return b"".join(self._rtkit_log).decode(errors="replace")
        with open(os.path.join(self._dir, f"{name}.log"), errors="replace") as stream:
            return stream.read()

    def _start_bus(self):
        config = os.path.join(self._dir, "system-bus.conf")
        with open(config, "w") as stream:
            stream.write(bus_config(os.path.join(self._dir, "system_bus_socket")))
        popen = self._spawn("dbus", ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                     "--print-address=1"], stdout=subprocess.PIPE)
        self.address = harness.read_line(popen.stdout.fileno(), harness.TIMEOUT, "the system bus to start")
        popen.stdout.close()
        if not self.address:
            raise RuntimeError(f"dbus-daemon did not start: {self.log('dbus')}")
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self._stack.callback(self._bus.close_sync, None)

    def has_owner(self, name):
        reply = self._bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def _wait_for_name(self, name, popen, what):
        def up():
            if popen.poll() is not None:
                raise RuntimeError(f"{what} ended with status {popen.returncode}: {self.log(what)}")
            return self.has_owner(name)

        try:
            harness.wait_until(up, what=f"{what} to take {name}")
        except TimeoutError as error:
            # What it said, and where each of its threads stands.
            states = ", ".join(harness.thread_states(popen.pid))
            raise TimeoutError(f"{error}; its threads: {states}; its log:\n{self.log(what)}") from None

    def _start_polkitd(self):
        rules = os.path.join(self._dir, "rules.d")
        os.mkdir(rules, 0o755)
        if self.user is not None and self.granted:
            path = os.path.join(rules, "50-request-worker-test.rules")
            with open(path, "w") as stream:
                stream.write(polkit_rule(self.user, self.granted))
            os.chmod(path, 0o644)
        popen = self._spawn("polkitd", [
            "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            'mount --bind "$1" "$2" && exec "$3"', "sh", rules, POLKIT_RULES, POLKITD])
        self._wait_for_name("org.freedesktop.PolicyKit1", popen, "polkitd")

    def _start_rtkit(self):
        # rtkit-daemon sets RLIMIT_FSIZE to 0 on itself: a file would cut its log off.
        read_end, write_end = os.pipe()
        # rtkit-daemon limits its user ("rtkit") to 3 tasks, whoever runs
        # them: the canary's two threads would leave the daemon of a suite
        # running beside this one unable to start. It also sets its own nice
        # value, 1 unless told.
        popen = self._spawn("rtkit", [RTKIT_DAEMON, "--stderr", "--no-canary", "--our-nice-level=-20",
                                      *self.rtkit_options], stderr=write_end)
        os.close(write_end)
        reader = threading.Thread(target=self._drain, args=(read_end,), daemon=True)
        reader.start()
        self._wait_for_name("org.freedesktop.RealtimeKit1", popen, "rtkit")
        self.rtkit_pid = popen.pid

    def _drain(self, fd):
        with os.fdopen(fd, "rb") as stream:
            for line in stream:
                self._rtkit_log.append(line)

    @contextlib.contextmanager
    def rtkit_frozen(self):
        """rtkit-daemon stopped: the bus still takes calls for it, nobody
        answers. Yields a function that lets it go on before the end."""
        os.kill(self.rtkit_pid, signal.SIGSTOP)
        frozen = [True]

        def thaw():
            if frozen[0]:
                frozen[0] = False
                os.kill(self.rtkit_pid, signal.SIGCONT)

        try:
            yield thaw
        finally:
            thaw()
