"""KDE Plasma's Wayland compositor with its X server for X11 programs
(kwin_wayland --xwayland, on a virtual output), as a desktop of the tests'
harness: X11 programs run on its Xwayland, which KWin manages as their
window manager."""

import os
import shutil
import tempfile

import harness


class KWinXwaylandDesktop(harness.Desktop):
    prefix = "rw-bench-kwin-"

    def __init__(self, width=1280, height=1024):
        super().__init__()
        self.width, self.height = width, height
        self.xauthority = None

    def _start(self):
        self.start_session_bus()
        # KWin starts this once Xwayland runs, with DISPLAY set for it; it
        # takes a program by its path alone.
        told = os.path.join(self.tmp, "display")
        report = os.path.join(self.tmp, "report-display")
        with open(report, "w") as script:
            script.write(f'#!/bin/sh\necho "$DISPLAY $XAUTHORITY" > {told}.new && mv {told}.new {told}\n'
                         "exec sleep 1d\n")
        os.chmod(report, 0o755)
        env = self.environment()
        env["KWIN_COMPOSE"] = "Q"  # Its software renderer: Xvfb has no GPU either.
        popen = self.spawn("kwin_wayland", [self._binary(), "--virtual", "--xwayland", "--socket", "wl-bench",
                                            "--width", str(self.width), "--height", str(self.height), report],
                           env=env)

        def up():
            if popen.poll() is not None:
                raise RuntimeError(f"kwin_wayland ended ({popen.returncode}): {self.log('kwin_wayland')[-2000:]}")
            return os.path.exists(told)

        harness.wait_until(up, harness.TIMEOUT * 2, what="kwin_wayland's Xwayland")
        with open(told) as stream:
            display, _, xauthority = stream.read().strip().partition(" ")
        self.display_name, self.xauthority = display, xauthority or None
        if self.xauthority:
            os.environ["XAUTHORITY"] = self.xauthority  # For our own connection below.
        self.x = harness.X11(self.display_name)
        self._stack.callback(self.x.close)
        self.x.wait_for_window_manager_to_frame()
        self.window_manager = "kwin_wayland"

    def environment(self):
        env = super().environment()
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        return env

    def _binary(self):
        """kwin_wayland carries file capabilities (cap_sys_resource): where
        the capability bounding set lacks them, as in some containers, the
        kernel refuses to run it at all, and a copy without them serves."""
        binary = shutil.which("kwin_wayland")
        if binary is None:
            raise RuntimeError("kwin_wayland is missing: see bench/README.md for the window managers' packages")
        with open("/proc/self/status") as status:
            bounding = int(next(line for line in status if line.startswith("CapBnd:")).split()[1], 16)
        cap_sys_resource = 24
        if bounding & (1 << cap_sys_resource):
            return binary
        copy = os.path.join(tempfile.mkdtemp(prefix="kwin-", dir=self.tmp), "kwin_wayland")
        shutil.copyfile(binary, copy)
        os.chmod(copy, 0o755)
        return copy
