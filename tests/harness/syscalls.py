"""What a program asked of the kernel about its X connections, from strace:
which of its threads waited on one with a time limit. No timing is read: a
wait is seen by its call, however long it took."""

import re

# strace runs the program as its own child: a parent may trace its child
# whatever the ptrace scope, as root or as an ordinary user.
# LeakSanitizer cannot run under a tracer and ends a sanitizer build's
# program with status 1 at exit: the traced program goes without it.
_STRACE = ["strace", "-f", "-qq", "-e", "signal=none", "-e", "trace=execve,connect,close,poll,ppoll",
           "-E", "ASAN_OPTIONS=detect_leaks=0"]

_CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
_UNFINISHED = " <unfinished ...>"
_RESUMED = re.compile(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$")
_X_SOCKET = re.compile(r'^(\d+), \{sa_family=AF_UNIX, sun_path=@?"/tmp/\.X11-unix/X\d+"\}')
_POLLED_FD = re.compile(r"\{fd=(\d+),")
_POLL_TIMEOUT = re.compile(r"\], \d+, (-?\d+)$")
_PPOLL_TIMEOUT = re.compile(r"\], \d+, (NULL|\{tv_sec=(\d+), tv_nsec=(\d+)\}), ")


def traced(log_path):
    """A wrapper for Desktop.start that logs the program's calls to log_path."""
    return [*_STRACE, "-o", log_path]


def _calls(log_path):
    """(tid, name, arguments, result) of each call, an interrupted call joined to its end."""
    pending = {}
    with open(log_path, encoding="utf-8", errors="replace") as stream:
        for line in stream:
            line = line.rstrip("\n")
            if line.endswith(_UNFINISHED):
                tid, _, start = line[:-len(_UNFINISHED)].partition(" ")
                pending[tid] = f"{tid} {start.lstrip()}"
                continue
            resumed = _RESUMED.match(line)
            if resumed:
                line = pending.pop(resumed.group(1), "") + resumed.group(2)
            call = _CALL.match(line)
            if call:
                yield int(call.group(1)), call.group(2), call.group(3), call.group(4)


def _time_limit(name, arguments):
    """A poll's limit in ms, None for none."""
    if name == "poll":
        found = _POLL_TIMEOUT.search(arguments)
        return None if found is None or int(found.group(1)) < 0 else int(found.group(1))
    found = _PPOLL_TIMEOUT.search(arguments)
    if found is None or found.group(1) == "NULL":
        return None
    return int(found.group(2)) * 1000 + int(found.group(3)) / 1e6


class SyscallLog:
    """The program's X connections, those it closed, and its timed waits on them."""

    def __init__(self, log_path):
        self.main_thread = None
        self.x_connections = 0
        self.x_connections_closed = 0  # By the program itself (xcb_disconnect), not by its end.
        self.timed_waits = []  # (tid, the call as logged) of each poll with a limit on an X connection
        open_x = set()
        for tid, name, arguments, result in _calls(log_path):
            if name == "execve" and result == "0" and self.main_thread is None:
                self.main_thread = tid
            elif name == "connect" and result == "0":
                socket = _X_SOCKET.match(arguments)
                if socket:
                    open_x.add(int(socket.group(1)))
                    self.x_connections += 1
            elif name == "close":
                fd = int(arguments.split(",")[0])
                if fd in open_x:
                    open_x.discard(fd)
                    self.x_connections_closed += 1
            elif name in ("poll", "ppoll"):
                limit = _time_limit(name, arguments)
                fds = {int(fd) for fd in _POLLED_FD.findall(arguments)}
                if limit is not None and limit > 0 and fds & open_x:
                    self.timed_waits.append((tid, f"{name}({arguments}) = {result}"))

    def timed_waits_of_main_thread(self):
        return [call for tid, call in self.timed_waits if tid == self.main_thread]
