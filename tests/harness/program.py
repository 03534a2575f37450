"""The program under test as the desktop sees it: its names on screen, and
the process a desktop started for it."""

import glob
import subprocess

from .processes import TIMEOUT

PROGRAM_CLASS = "request-worker"
NOTICE_TITLE = "request-worker"
MAIN_TITLE = "Form1"

# Caption -> client-area (x, y, width, height) in 96-dpi pixels, in tab order.
BUTTONS = {
    "Value 1": (16, 11, 89, 33),
    "Value 2": (112, 11, 89, 33),
    "EXIT": (136, 200, 81, 41),
}
TEXT = {"Value 1": "Read.", "Value 2": "Write."}


class Program:
    """A program a desktop started (Desktop.start); killed when the desktop closes."""

    def __init__(self, popen, stderr_path):
        self.popen = popen
        self.pid = popen.pid
        self.stderr_path = stderr_path
        self._refusals_checked = False

    def wait(self, timeout=TIMEOUT):
        """The exit status; raises TimeoutError if it is still running."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"the program (pid {self.pid}) still runs after {timeout:.1f} s") from None

    def running(self):
        return self.popen.poll() is None

    def poll(self):
        return self.popen.poll()

    @property
    def returncode(self):
        return self.popen.returncode

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def refused_requests(self):
        """The toolkit's reports of X requests the server refused (Qt's
        "XCB error" lines on the program's stderr)."""
        return [line for line in self.stderr().splitlines() if "XCB error" in line]

    def check_no_refused_requests(self):
        """Raises AssertionError when the X server refused any request of
        the program: each is a request it must not have made. Checked once;
        the desktop checks every program it started as it closes."""
        if self._refusals_checked:
            return
        self._refusals_checked = True
        refused = self.refused_requests()
        if refused:
            raise AssertionError(f"the X server refused {len(refused)} requests of the program (pid {self.pid}):\n"
                                 + "\n".join(refused[:10]))

    def kill(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait()


def threads_named(pid, name):
    """The kernel ids of the threads of process `pid` called `name`."""
    found = []
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            with open(comm) as stream:
                if stream.read().strip() == name:
                    found.append(int(comm.split("/")[4]))
        except (FileNotFoundError, ProcessLookupError):
            pass  # A thread that ended since the listing (the program starts short-lived ones).
    return found


def thread_states(pid):
    """Each thread of process `pid` as "name state wait-channel", for saying
    where a program that does not answer stands."""
    states = []
    for task in sorted(glob.glob(f"/proc/{pid}/task/*")):
        try:
            with open(f"{task}/comm") as comm, open(f"{task}/stat") as stat, open(f"{task}/wchan") as wchan:
                states.append(f"{comm.read().strip()} {stat.read().rsplit(')', 1)[1].split()[0]} {wchan.read().strip()}")
        except OSError:
            continue  # Ended meanwhile.
    return states
