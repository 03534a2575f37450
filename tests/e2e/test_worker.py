#!/usr/bin/python3
"""The worker thread as the system sees it: its name, its scheduling, how it
spends an idle second, and what the user sees when an error ends it."""

import os
import platform
import struct
import subprocess
import sys
import tempfile
import time

import harness
from cases import NOTICE_TEXT_FAILS, SessionCase, preloaded
from harness import NOTICE_TITLE

FIFO_MAX = os.sched_get_priority_max(os.SCHED_FIFO)
# The worker's real-time priority when it may take one itself.
TIME_CRITICAL_PRIORITY = 20
CAP_SETPCAP = 8


def may_change_bounding_set():
    with open("/proc/self/status") as stream:
        effective = next(int(line.split()[1], 16) for line in stream if line.startswith("CapEff:"))
    return bool(effective >> CAP_SETPCAP & 1)


# Starts the program without the right to real-time scheduling, as an
# ordinary user has it: no CAP_SYS_NICE and no RLIMIT_RTPRIO. Only a process
# with CAP_SETPCAP may drop a capability from its bounding set (Debian 13's
# setpriv fails otherwise, 12's ignored it); no_new_privs keeps any process
# from gaining one through a file's capabilities.
UNPRIVILEGED = ["setpriv", "--no-new-privs", *(["--bounding-set", "-sys_nice"] if may_change_bounding_set() else []),
                "--inh-caps", "-sys_nice", "--", "prlimit", "--rtprio=0:0", "--nice=0:0", "--"]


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


def task_counters(pid, tid):
    """(CPU time in seconds, voluntary context switches) of one thread."""
    with open(f"/proc/{pid}/task/{tid}/schedstat") as stream:
        cpu = int(stream.read().split()[0]) / 1e9
    with open(f"/proc/{pid}/task/{tid}/status") as stream:
        switches = next(int(line.split()[1]) for line in stream if line.startswith("voluntary_ctxt_switches"))
    return cpu, switches


# clock_nanosleep's system call number.
CLOCK_NANOSLEEP = {"x86_64": 230, "aarch64": 115}[platform.machine()]


def pause_remaining(pid, tid):
    """Seconds left of the absolute monotonic deadline thread `tid` waits
    for in clock_nanosleep(..., TIMER_ABSTIME, deadline, ...), read from its
    system call arguments and its memory; None when it is not in one."""
    try:
        with open(f"/proc/{pid}/task/{tid}/syscall") as stream:
            fields = stream.read().split()
        if not fields or fields[0] != str(CLOCK_NANOSLEEP):
            return None
        with open(f"/proc/{pid}/mem", "rb") as memory:
            memory.seek(int(fields[3], 16))
            seconds, nanoseconds = struct.unpack("qq", memory.read(16))
    except OSError:
        return None  # Woken and gone on meanwhile.
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    # The worker may have gone on to its next pause between the two reads.
    return max(0.0, seconds + nanoseconds / 1e9 - now) if int(fields[2], 16) == 1 else None


class WorkerThread(SessionCase):
    accessibility = False

    def setUp(self):
        # Only what the kernel grants: a RealtimeKit on this machine's system
        # bus would grant more (tests/realtime/ tests that).
        empty = self.enterContext(tempfile.TemporaryDirectory(prefix="rw-no-bus-"))
        self.no_bus = {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={empty}/system_bus_socket"}

    def worker(self, running):
        tids = harness.wait_until(lambda: harness.threads_named(running.program.pid, "Thread_1"),
                                  what="a thread called Thread_1")
        self.assertEqual(len(tids), 1, "one worker thread")
        return tids[0]

    def test_thread_1_runs_at_the_highest_scheduling_allowed(self):
        cases = {"as this test runs": [], "without real-time rights": UNPRIVILEGED}
        for name, wrapper in cases.items():
            with self.subTest(name):
                allowed = real_time_allowed(wrapper)
                running = self.launch(wrapper=wrapper, env=self.no_bus)
                tid = self.worker(running)
                policy = os.sched_getscheduler(tid)
                priority = os.sched_getparam(tid).sched_priority
                nice = os.getpriority(os.PRIO_PROCESS, tid)
                # The main thread keeps the nice value the program started with.
                started_with = os.getpriority(os.PRIO_PROCESS, running.program.pid)
                if allowed is not None:
                    print(f"\n{name}: SCHED_FIFO up to {allowed} allowed; Thread_1 has policy {policy},"
                          f" priority {priority}")
                    self.assertEqual((policy, priority), (os.SCHED_FIFO, min(allowed, TIME_CRITICAL_PRIORITY)))
                else:
                    print(f"\n{name}: no real-time scheduling allowed; Thread_1 has policy {policy}, nice {nice};"
                          f" the program started at nice {started_with}")
                    self.assertEqual(policy, os.SCHED_OTHER)
                    if wrapper:
                        self.assertEqual(nice, started_with, "no right to a stronger nice value")
                    else:
                        self.assertLessEqual(nice, started_with, "not weaker than the program started")
                running.click("Value 1")
                running.dismiss(running.wait_notice(running.started_at), "Return")
                running.click("EXIT")
                self.assertEqual(running.exit_status(), 0)

    def test_idle_worker_sleeps_between_polls_about_once_a_millisecond(self):
        running = self.launch(env=self.no_bus)
        pid, tid = running.program.pid, self.worker(running)
        # Each pause the worker is found in: how far off its end is. It asks
        # for 1 ms, so never more than that remains, however slow the
        # machine; a longer pause shows in a few hundred looks.
        remaining = []
        first_cpu, first_switches = task_counters(pid, tid)
        wall_before = time.monotonic()

        def looked_enough():
            left = pause_remaining(pid, tid)
            if left is not None:
                remaining.append(left)
            return len(remaining) >= 300

        harness.wait_until(looked_enough, interval=0.0005, what="the worker to be seen in 300 of its pauses")
        cpu_after, switches_after = task_counters(pid, tid)
        wall = time.monotonic() - wall_before
        cpu_share = (cpu_after - first_cpu) / wall
        polls_a_second = (switches_after - first_switches) / wall
        print(f"\nidle worker over {wall:.2f} s: {100 * cpu_share:.1f} % of a CPU, {polls_a_second:.0f} sleeps a"
              f" second; at most {max(remaining) * 1000:.3f} ms of a pause left when looked at")
        self.assertLessEqual(max(remaining), 0.001 + 1e-6, "a pause of 1 ms")
        # A spin takes the whole CPU and never sleeps. A pause shorter than
        # 1 ms sleeps more than 1000 times a second: a slow machine only
        # lowers either figure.
        self.assertLess(cpu_share, 0.25, "asleep between polls")
        self.assertLessEqual(polls_a_second, 1100, "about one poll a millisecond")
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)


class WorkerFailure(SessionCase):
    def test_an_error_that_ends_the_worker_is_shown_and_the_program_ends_with_status_1(self):
        # Qt throws std::bad_alloc as the notice takes its text "Read.": the
        # error leaves the notice's call on the GUI thread and ends the
        # worker's body, rather than leaving a window whose clicks do nothing.
        running = self.launch(env=preloaded(NOTICE_TEXT_FAILS))
        running.click("Value 1")
        record = running.wait_notice(running.started_at)
        labels, buttons = running.notice_content()
        self.assertEqual(buttons, ["OK"])
        self.assertEqual(len(labels), 1, labels)
        for word in ("Thread_1", "not enough memory", "std::bad_alloc"):
            self.assertIn(word, labels[0])
        atspi = self.session.atspi
        self.assertEqual(atspi.announced(atspi.dialogs(running.app)[0]), ("alert", NOTICE_TITLE, labels[0]))
        self.assertTrue(running.program.running(), "the program waits for the box to be dismissed")
        running.dismiss(record, "Return")
        self.assertEqual(running.exit_status(), 1)
        self.assertEqual(len(running.watcher.notices(running.started_at)), 1, "one box, the error's")
