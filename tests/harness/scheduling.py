"""When the program under test runs: stopped whole while a batch of input is
queued, so that the batch reaches it at once whatever the machine's speed,
and one of its threads put behind the rest for one step of a test."""

import contextlib
import glob
import os
import signal

from .processes import wait_until
from .program import threads_named

# CAP_SYS_NICE's bit in /proc/PID/status's CapEff.
_CAP_SYS_NICE = 23


def _task_states(pid):
    states = []
    for stat in glob.glob(f"/proc/{pid}/task/*/stat"):
        with contextlib.suppress(OSError):
            with open(stat) as stream:
                states.append(stream.read().rsplit(")", 1)[1].split()[0])
    return states


class frozen:
    """Stops the program's process group, every thread of it, until the
    block ends (SIGSTOP, SIGCONT): input queued meanwhile is all waiting for
    it when it runs again, as if it had come at once."""

    def __init__(self, program):
        self.program = program

    def __enter__(self):
        os.killpg(self.program.pid, signal.SIGSTOP)
        wait_until(lambda: all(state in "Tt" for state in _task_states(self.program.pid)),
                   what=f"every thread of the program (pid {self.program.pid}) to stop")
        return self

    def __exit__(self, *exc):
        os.killpg(self.program.pid, signal.SIGCONT)
        return False


def wait_channel(pid, tid):
    """Where the kernel has thread `tid` of `pid` waiting ("futex_do_wait",
    "do_sys_poll", ...), "" when it runs; None once it has ended."""
    try:
        with open(f"/proc/{pid}/task/{tid}/wchan") as stream:
            channel = stream.read().strip()
        with open(f"/proc/{pid}/task/{tid}/stat") as stream:
            state = stream.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None
    return channel if state in "SD" and channel != "0" else ""


def may_undo_idle():
    """Whether this process may take a thread out of SCHED_IDLE again: the
    kernel lets only CAP_SYS_NICE do that for a thread whose RLIMIT_NICE is
    the default 0 (an ordinary user's, under any nice value)."""
    with open("/proc/self/status") as stream:
        effective = next(int(line.split()[1], 16) for line in stream if line.startswith("CapEff:"))
    return bool(effective >> _CAP_SYS_NICE & 1)


class starved:
    """Puts the program's threads called `name` at SCHED_IDLE for the block,
    and gives them their scheduling back when it ends: on a shared CPU such a
    thread runs only when the program's other threads have nothing to do, and
    the program's exit, which each of its threads must run to finish, is not
    kept waiting behind it.

    Only where the scheduling can be given back (may_undo_idle()); elsewhere
    the block runs with the threads as they are, and `self.applied` says so."""

    def __init__(self, program, name):
        self.program, self.name = program, name
        self.applied = False
        self._saved = []

    def __enter__(self):
        if not may_undo_idle():
            return self
        tids = wait_until(lambda: threads_named(self.program.pid, self.name), what=f"the thread {self.name}")
        for tid in tids:
            self._saved.append((tid, os.sched_getscheduler(tid), os.sched_getparam(tid),
                                os.getpriority(os.PRIO_PROCESS, tid)))
            os.sched_setscheduler(tid, os.SCHED_IDLE, os.sched_param(0))
        self.applied = True
        return self

    def __exit__(self, *exc):
        for tid, policy, param, nice in self._saved:
            with contextlib.suppress(ProcessLookupError):  # Ended with the program.
                os.sched_setscheduler(tid, policy, param)
                os.setpriority(os.PRIO_PROCESS, tid, nice)
        self._saved = []
        return False
