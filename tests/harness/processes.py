"""Helper processes that stop with the test: each leads a process group of
its own, is ended through that group, and gets SIGKILL should the test
process itself be killed (ctest's timeout)."""

import contextlib
import os
import select
import shutil
import signal
import subprocess
import time

# Sanitizer builds run everything several times slower; ci-sanitizers
# stretches every time bound by this factor. Plain builds leave it at 1.
TIME_SCALE = float(os.environ.get("REQUEST_WORKER_TIME_SCALE", "1"))

# Only a guard against a hang: an upper bound for things that normally take
# a few milliseconds, on a loaded two-core machine under a sanitizer too.
TIMEOUT = 15.0 * TIME_SCALE

_SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"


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


def dying_with_us(argv):
    """`argv` made to get a SIGKILL should the test process itself be killed
    (ctest's timeout). Start it with start_new_session=True too: its own
    process group, so that cleanup reaches whatever it spawns. Both are set
    up with no Python code between fork and exec (no preexec_fn), since such
    code can deadlock in a child forked from a process with threads, as the
    sessions are."""
    return [_SETPRIV, "--pdeathsig", "KILL", "--", *argv]


def start_own_group(argv, env, stdin=subprocess.DEVNULL, **kwargs):
    """Starts `argv` as the leader of a process group of its own, to die with
    us (dying_with_us); returns its Popen. Stopping it is the caller's."""
    return subprocess.Popen(dying_with_us(argv), env=env, stdin=stdin, start_new_session=True, **kwargs)


def spawn(stack, log_path, argv, env, stdout=None, stderr=None, **kwargs):
    """Starts a helper whose output goes to `log_path` (unless `stdout` or
    `stderr` say otherwise) in a process group of its own; `stack` (an
    ExitStack) stops that group when it closes."""
    log = open(log_path, "wb")
    stack.callback(log.close)
    popen = start_own_group(argv, env, stdout=log if stdout is None else stdout,
                            stderr=log if stderr is None else stderr, **kwargs)
    stack.callback(stop_group, popen)
    return popen


def stop_group(popen, grace=3.0):
    """Ends the process group `popen` leads: SIGTERM, then SIGKILL."""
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


def read_line(fd, timeout, what):
    """One line from `fd` (a helper telling its display or bus address)."""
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
