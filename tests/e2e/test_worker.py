#!/usr/bin/python3
"""The worker thread as the system sees it: its name and its scheduling."""

import glob
import os
import subprocess
import sys

import xsession
from cases import SessionCase

FIFO_MAX = os.sched_get_priority_max(os.SCHED_FIFO)
# Starts the program without the right to real-time scheduling, as an
# ordinary user has it: no CAP_SYS_NICE and no RLIMIT_RTPRIO.
UNPRIVILEGED = ["setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", "--",
                "prlimit", "--rtprio=0:0", "--nice=0:0", "--"]


def real_time_allowed(wrapper=()):
    """The highest SCHED_FIFO priority a process started like this can take, or None."""
    probe = ("import os, resource\n"
             "soft, hard = resource.getrlimit(resource.RLIMIT_RTPRIO)\n"
             f"for priority in ({FIFO_MAX}, soft):\n"
             "    try:\n"
             "        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority)); print(priority); break\n"
             "    except (OSError, ValueError):\n"
             "        pass\n")
    result = subprocess.run([*wrapper, sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    return int(result.stdout) if result.stdout.strip() and int(result.stdout) > 0 else None


def threads_named(pid, name):
    found = []
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        with open(comm) as stream:
            if stream.read().strip() == name:
                found.append(int(comm.split("/")[4]))
    return found


class WorkerThread(SessionCase):
    accessibility = False

    def test_thread_1_runs_at_the_highest_scheduling_allowed(self):
        cases = {"as this test runs": [], "without real-time rights": UNPRIVILEGED}
        for name, wrapper in cases.items():
            with self.subTest(name):
                allowed = real_time_allowed(wrapper)
                running = self.launch(wrapper=wrapper)
                tids = xsession.wait_until(lambda: threads_named(running.program.pid, "Thread_1"),
                                           what="a thread called Thread_1")
                self.assertEqual(len(tids), 1, "one worker thread")
                tid = tids[0]
                policy = os.sched_getscheduler(tid)
                priority = os.sched_getparam(tid).sched_priority
                nice = os.getpriority(os.PRIO_PROCESS, tid)
                if allowed is not None:
                    print(f"\n{name}: SCHED_FIFO up to {allowed} allowed; Thread_1 has policy {policy},"
                          f" priority {priority}")
                    self.assertEqual((policy, priority), (os.SCHED_FIFO, allowed))
                else:
                    print(f"\n{name}: no real-time scheduling allowed; Thread_1 has policy {policy}, nice {nice}")
                    self.assertEqual(policy, os.SCHED_OTHER)
                    self.assertLessEqual(nice, 0, "not below normal")
                running.click("Value 1")
                running.dismiss(running.wait_notice(running.started_at), "Return")
                running.click("EXIT")
                self.assertEqual(running.exit_status(), 0)
