#!/usr/bin/python3
"""The worker's real-time scheduling as an ordinary desktop user gets it:
through RealtimeKit, and what it falls back to when RealtimeKit is missing,
refuses or does not answer. Each case runs the real program as an
unprivileged user made for the run, against a private RealtimeKit stack, and
reads Thread_1's scheduling from /proc while it serves its first request."""

import os
import resource
import tempfile
import time
import unittest

import harness
import rtkit_stack
from e2e.cases import SessionCase

SCHED_OTHER, SCHED_FIFO, SCHED_RR = 0, 1, 2
POLICY_NAMES = {SCHED_OTHER: "SCHED_OTHER", SCHED_FIFO: "SCHED_FIFO", SCHED_RR: "SCHED_RR"}
# The worker's real-time priority, and RealtimeKit's defaults.
PRIORITY = 20
RTKIT_MIN_NICE = -15
RTKIT_RTTIME_USEC = 200000
# The program's thread that asks RealtimeKit, while it waits for the answer.
ASKER = "RealtimeKit"
# No rights of its own: no real-time priority and no lower nice value.
NO_RIGHTS = ["prlimit", "--rtprio=0:0", "--nice=0:0", "--"]


def scheduling(pid, tid):
    """(policy, real-time priority, nice) of the thread, from /proc."""
    with open(f"/proc/{pid}/task/{tid}/stat") as stream:
        fields = stream.read().rsplit(")", 1)[1].split()
    # Fields 19, 40 and 41 of proc(5), counted from the state (field 3).
    return int(fields[41 - 3]), int(fields[40 - 3]), int(fields[19 - 3])


def rttime_limit(pid):
    with open(f"/proc/{pid}/limits") as stream:
        for line in stream:
            if line.startswith("Max realtime timeout"):
                return tuple(line[len("Max realtime timeout"):].split()[:2])
    return None


def describe(got):
    policy, priority, nice = got
    return f"{POLICY_NAMES.get(policy, policy)} priority {priority} nice {nice}"


class RealtimeKitCases(SessionCase):
    accessibility = False

    @classmethod
    def setUpClass(cls):
        why = rtkit_stack.missing_prerequisites()
        if why:
            raise unittest.SkipTest(why)
        cls.user = rtkit_stack.TestUser().__enter__()
        cls.addClassCleanup(cls.user.__exit__, None, None, None)
        super().setUpClass()

    def serve_first_request(self, address, as_user=True, while_asking=None, answered=True):
        """Starts the program, raises a read request at once and reads the
        worker's scheduling while the notice is up (the worker is then in
        the poll that serves it), once RealtimeKit has answered (unless it
        is not to): the program asks it on a thread of its own, which ends
        with the answer. `while_asking(pid)`, when given, is called first,
        with that thread still waiting. Checks the program still works and ends with status
        0. Returns (scheduling, RLIMIT_RTTIME)."""
        env = {"DBUS_SYSTEM_BUS_ADDRESS": address}
        wrapper = []
        if as_user:
            env.update(self.user.environment())
            wrapper = [*NO_RIGHTS, *self.user.wrapper()]
        started = time.monotonic()
        running = self.launch(wrapper=wrapper, env=env)
        window_after = time.monotonic() - started
        pid = running.program.pid
        clicked = time.monotonic()
        running.click("Value 1")
        notice = running.wait_notice(running.started_at)
        served_after = time.monotonic() - clicked
        tids = harness.threads_named(pid, "Thread_1")
        self.assertEqual(len(tids), 1, "a thread called Thread_1")
        tid = tids[0]
        if while_asking is not None:
            while_asking(pid)
        if answered:
            harness.wait_until(lambda: not harness.threads_named(pid, ASKER),
                               what="RealtimeKit's answer (the program's thread that asks it to end)")
        got = scheduling(pid, tid)
        limit = rttime_limit(pid)
        print(f"\n  window after {window_after * 1000:.0f} ms, notice {served_after * 1000:.0f} ms after the"
              f" click; Thread_1 then has {describe(got)}; RLIMIT_RTTIME {limit}")
        running.dismiss(notice, "Return")
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)
        # Whatever the worker got, the program says nothing about it.
        self.assertEqual(running.program.stderr(), "")
        return got, limit

    def assertStillAsking(self, pid):
        self.assertEqual(len(harness.threads_named(pid, ASKER)), 1,
                         "a thread of the program still waiting for RealtimeKit")

    def assertFallsBack(self, got):
        # Nothing granted: the nice value the program started with.
        self.assertEqual(got[:2], (SCHED_OTHER, 0), describe(got))
        self.assertEqual(got[2], os.nice(0), describe(got))

    def test_realtimekit_grants_real_time(self):
        with rtkit_stack.Stack(user=self.user.name) as stack:
            got, limit = self.serve_first_request(stack.address)
            self.assertEqual(got[:2], (SCHED_RR, PRIORITY), describe(got))
            self.assertEqual(limit, (str(RTKIT_RTTIME_USEC), str(RTKIT_RTTIME_USEC)),
                             "RLIMIT_RTTIME as RealtimeKit requires it")
            self.assertIn("Successfully made thread", stack.log("rtkit"))

    def test_realtimekit_clamps_the_priority(self):
        with rtkit_stack.Stack(user=self.user.name, rtkit_options=["--max-realtime-priority=9"]) as stack:
            got, _ = self.serve_first_request(stack.address)
            self.assertEqual(got[:2], (SCHED_RR, 9), describe(got))

    def test_realtimekit_grants_only_high_priority(self):
        granted = ("org.freedesktop.RealtimeKit1.acquire-high-priority",)
        with rtkit_stack.Stack(user=self.user.name, granted=granted) as stack:
            got, _ = self.serve_first_request(stack.address)
            self.assertEqual(got, (SCHED_OTHER, 0, min(RTKIT_MIN_NICE, os.nice(0))),
                             f"{describe(got)}; rtkit-daemon said:\n{stack.log('rtkit')}")

    def test_without_real_time_the_worker_falls_back_and_the_program_works(self):
        with tempfile.TemporaryDirectory(prefix="rw-no-bus-") as empty:
            stacks = {
                "RealtimeKit refuses": dict(user=self.user.name, granted=()),
                "no RealtimeKit on the bus": dict(polkit=False, rtkit=False),
                "no bus at all": None,
            }
            for name, options in stacks.items():
                with self.subTest(name):
                    if options is None:
                        got, _ = self.serve_first_request(f"unix:path={empty}/no-bus")
                    else:
                        with rtkit_stack.Stack(**options) as stack:
                            got, _ = self.serve_first_request(stack.address)
                    self.assertFallsBack(got)

    def test_a_late_answer_still_gives_the_worker_real_time(self):
        with rtkit_stack.Stack(user=self.user.name) as stack, stack.rtkit_frozen() as thaw:

            def served_then_answered(pid):
                # The first request was served without waiting for RealtimeKit.
                self.assertStillAsking(pid)
                self.assertFallsBack(scheduling(pid, harness.threads_named(pid, "Thread_1")[0]))
                thaw()

            got, _ = self.serve_first_request(stack.address, while_asking=served_then_answered)
            self.assertEqual(got[:2], (SCHED_RR, PRIORITY), describe(got))

    def test_a_realtimekit_that_never_answers_does_not_hold_up_the_program(self):
        with rtkit_stack.Stack(user=self.user.name) as stack, stack.rtkit_frozen():
            # The notice is served, and the program ends, with the question
            # still unanswered.
            got, _ = self.serve_first_request(stack.address, while_asking=self.assertStillAsking,
                                              answered=False)
            self.assertFallsBack(got)
            self.assertTrue(stack.has_owner("org.freedesktop.RealtimeKit1"), "the frozen service kept its name")

    def test_root_takes_sched_fifo_itself(self):
        with tempfile.TemporaryDirectory(prefix="rw-no-bus-") as empty:
            got, limit = self.serve_first_request(f"unix:path={empty}/no-bus", as_user=False)
            self.assertEqual(got[:2], (SCHED_FIFO, PRIORITY), describe(got))
            inherited = tuple("unlimited" if value == resource.RLIM_INFINITY else str(value)
                              for value in resource.getrlimit(resource.RLIMIT_RTTIME))
            self.assertEqual(limit, inherited, "RLIMIT_RTTIME is left alone")
