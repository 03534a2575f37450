"""One harness for everything that runs the program on a desktop: the
end-to-end, stress, desktop and real-time tests, scripts/check-fresh-machine
and the GUI benchmark. Each entry script puts tests/ on sys.path once and
imports `harness`; everything below is its public face.

A desktop picks a free display itself (-displayfd) and stops only what it
started: every helper leads a process group of its own, is ended through
that group, and dies with the test process (dying_with_us)."""

from .accessibility import Accessibility
from .desktop import Desktop, SwayDesktop, WestonDesktop, XDesktop
from .processes import TIME_SCALE, TIMEOUT, dying_with_us, read_line, spawn, start_own_group, stop_group, wait_until
from .program import BUTTONS, MAIN_TITLE, TEXT, NOTICE_TITLE, PROGRAM_CLASS, Program, thread_states, threads_named
from .scheduling import frozen, may_undo_idle, starved, wait_channel
from .screen_reader import ScreenReader
from .session import Session
from .syscalls import SyscallLog, traced
from .watcher import MapRecord, WindowWatcher
from .x11 import X11, window_class, window_title

# A test runner that skips exits with this status (CTest's SKIP_RETURN_CODE).
SKIP = 77

__all__ = [
    "Accessibility", "BUTTONS", "Desktop", "MAIN_TITLE", "MapRecord", "NOTICE_TITLE", "PROGRAM_CLASS", "Program", "SKIP",
    "ScreenReader", "Session", "SwayDesktop", "SyscallLog", "TEXT", "TIMEOUT", "WestonDesktop", "WindowWatcher", "X11", "XDesktop", "dying_with_us", "read_line",
    "frozen", "may_undo_idle", "spawn", "starved", "start_own_group", "stop_group", "thread_states", "threads_named",
    "traced", "wait_channel", "wait_until", "window_class", "window_title",
]
