#!/usr/bin/python3
"""Runs a command as an ordinary desktop user would: as an unprivileged user
made for the run, without real-time or nice rights, with a private
RealtimeKit on its system bus (or, with --without-realtimekit, no system bus
at all). Needs root; everything it starts and the user go again afterwards.

    as_desktop_user.py [--without-realtimekit] COMMAND [ARGUMENT...]

For example, the poll-loop benchmark under load:

    tests/realtime/as_desktop_user.py build/bench/poll-loop-benchmark --load
"""

import contextlib
import os
import subprocess
import sys
import tempfile

# tests/, where the harness package that rtkit_stack uses lives.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import rtkit_stack  # noqa: E402

NO_RIGHTS = ["prlimit", "--rtprio=0:0", "--nice=0:0", "--"]


def main(argv):
    with_realtimekit = True
    if argv and argv[0] == "--without-realtimekit":
        with_realtimekit, argv = False, argv[1:]
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__)
    why = rtkit_stack.missing_prerequisites()
    if why:
        sys.exit(f"as_desktop_user.py: {why}")
    with contextlib.ExitStack() as stack:
        user = stack.enter_context(rtkit_stack.TestUser())
        if with_realtimekit:
            address = stack.enter_context(rtkit_stack.Stack(user=user.name)).address
        else:
            address = f"unix:path={stack.enter_context(tempfile.TemporaryDirectory())}/no-bus"
        env = {**os.environ, **user.environment(), "DBUS_SYSTEM_BUS_ADDRESS": address}
        command = [*NO_RIGHTS, *user.wrapper(), *argv]
        return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
