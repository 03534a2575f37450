"""What a program asked of the kernel, from strace: its X connections, the
requests it wrote on them (enough to find where it asked the server to map a
window, and at what size), and each sleep or timed wait of each of its threads. No timing is
read: a wait is seen by its call, however long it took, and "before the map"
is the order of the calls in the log."""

import re
import struct

# Every call that can put a thread to sleep for a time: a sleep, or a wait
# for something with a time limit.
_WAITS = ("nanosleep", "clock_nanosleep", "select", "pselect6", "poll", "ppoll", "epoll_wait", "epoll_pwait",
          "epoll_pwait2", "futex", "futex_waitv", "semtimedop", "rt_sigtimedwait", "io_getevents",
          "io_pgetevents", "mq_timedreceive", "mq_timedsend", "recvmmsg")
_WRITES = ("write", "writev", "sendmsg")

# strace runs the program as its own child: a parent may trace its child
# whatever the ptrace scope, as root or as an ordinary user. Written data is
# logged whole (-s), non-ASCII bytes in hex (-x), so that the X requests can
# be read back. LeakSanitizer cannot run under a tracer and ends a sanitizer
# build's program with status 1 at exit: the traced program goes without it.
_STRACE = ["strace", "-f", "-qq", "-x", "-s", str(1 << 22), "-e", "signal=none",
           "-e", "trace=" + ",".join(("execve", "connect", "close", *_WRITES, *_WAITS)),
           "-E", "ASAN_OPTIONS=detect_leaks=0"]

_CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
_UNFINISHED = " <unfinished ...>"
_RESUMED = re.compile(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$")
_X_SOCKET = re.compile(r'^(\d+), \{sa_family=AF_UNIX, sun_path=@?"/tmp/\.X11-unix/X\d+"\}')
_POLLED_FD = re.compile(r"\{fd=(\d+),")
# The limit in milliseconds of the calls that take it as a number: poll's
# and epoll_wait's last argument, epoll_pwait's before the signal mask.
_INTEGER_LIMIT = {"poll": re.compile(r", (-?\d+)$"), "epoll_wait": re.compile(r", (-?\d+)$"),
                  "epoll_pwait": re.compile(r", (-?\d+), (?:NULL|~?\[[^\]]*\]), \d+$")}
_TIME = re.compile(r"\{tv_sec=(\d+), tv_[nu]sec=(\d+)\}")
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"(\.\.\.)?')
_ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)')
_LETTER_ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8}

# X11's requests read here, by opcode.
_CREATE_WINDOW = 1
_MAP_WINDOW = 8
_CONFIGURE_WINDOW = 12
_SEND_EVENT = 25
_SET_INPUT_FOCUS = 42
_CLIENT_MESSAGE = 33
_CONFIGURE_WIDTH, _CONFIGURE_HEIGHT = 0x4, 0x8


def traced(log_path):
    """A wrapper for Desktop.start that logs the program's calls to log_path."""
    return [*_STRACE, "-o", log_path]


def _calls(log_path):
    """(index, tid, name, arguments, result) of each call in the order the
    calls began, an interrupted call joined to its end."""
    pending = {}
    with open(log_path, encoding="utf-8", errors="replace") as stream:
        for index, line in enumerate(stream):
            line = line.rstrip("\n")
            if line.endswith(_UNFINISHED):
                tid, _, start = line[:-len(_UNFINISHED)].partition(" ")
                pending[tid] = (index, f"{tid} {start.lstrip()}")
                continue
            resumed = _RESUMED.match(line)
            if resumed:
                index, start = pending.pop(resumed.group(1), (index, ""))
                line = start + resumed.group(2)
            call = _CALL.match(line)
            if call:
                yield index, int(call.group(1)), call.group(2), call.group(3), call.group(4)


def _is_timed(name, arguments):
    """Whether the call, with these arguments, sleeps or waits with a time limit."""
    if name in ("nanosleep", "clock_nanosleep"):
        return True
    if name in ("poll", "epoll_wait", "epoll_pwait"):
        found = _INTEGER_LIMIT[name].search(arguments)
        return found is not None and int(found.group(1)) > 0
    if name == "futex" and "WAIT" not in arguments and "LOCK_PI" not in arguments:
        return False  # A wake-up, a requeue: no wait at all.
    # Every other kind takes its limit as a time structure, NULL for none;
    # an all-zero one is a look, not a wait.
    return any(int(seconds) or int(fraction) for seconds, fraction in _TIME.findall(arguments))


def _unescape(text):
    """The bytes of a string as strace prints it with -x."""
    def byte(match):
        code = match.group(1)
        if code[0] == "x" and len(code) == 3:
            return chr(int(code[1:], 16))
        if code[0] in "01234567":
            return chr(int(code, 8))
        return chr(_LETTER_ESCAPES.get(code, ord(code)))

    return _ESCAPE.sub(byte, text).encode("latin-1")


def _written(name, arguments, result, line):
    """The bytes a write call wrote, from its logged arguments."""
    if name == "write":
        strings = _STRING.findall(arguments.partition(", ")[2])[:1]
    else:
        strings = [(text, cut) for text, cut in re.findall(r'iov_base="((?:[^"\\]|\\.)*)"(\.\.\.)?', arguments)]
    if any(cut for _, cut in strings):
        raise RuntimeError(f"strace cut the data of a write short (raise its -s): {line[:200]}")
    data = b"".join(_unescape(text) for text, _ in strings)
    return data[:max(int(result), 0)] if result.lstrip("-").isdigit() else data


class _XStream:
    """The requests a client wrote on one X connection, read as they come."""

    def __init__(self):
        self.pending = b""
        self.set_up = False

    def requests(self, data):
        """(opcode, request bytes) of each request that `data` completes."""
        self.pending += data
        while True:
            if not self.set_up:
                if len(self.pending) < 12:
                    return
                if self.pending[:1] != b"l":
                    raise RuntimeError(f"an X connection set up in an order this reader does not know: "
                                       f"{self.pending[:12]!r}")
                name, data_length = struct.unpack_from("<HH", self.pending, 6)
                size = 12 + (name + 3) // 4 * 4 + (data_length + 3) // 4 * 4
                if len(self.pending) < size:
                    return
                self.pending = self.pending[size:]
                self.set_up = True
                continue
            if len(self.pending) < 4:
                return
            opcode, _, length = struct.unpack_from("<BBH", self.pending)
            if length == 0:  # BIG-REQUESTS: the length follows.
                if len(self.pending) < 8:
                    return
                length = struct.unpack_from("<I", self.pending, 4)[0]
            size = length * 4
            if size < 4:
                raise RuntimeError(f"an X request of length {size} on the connection: {self.pending[:16]!r}")
            if len(self.pending) < size:
                return
            request, self.pending = self.pending[:size], self.pending[size:]
            yield opcode, request


class SyscallLog:
    """The program's X connections, those it closed, where it asked for a
    window to be mapped, and every sleep or timed wait of its threads."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.main_thread = None
        self.x_connections = 0
        self.x_connections_closed = 0  # By the program itself (xcb_disconnect), not by its end.
        self.waits = []  # (index, tid, the call as logged) of each sleep or timed wait
        self.timed_x_polls = []  # (tid, the call as logged) of each poll with a limit on an X connection
        self.mapped = {}  # window -> index of the call that wrote its first MapWindow request
        self.sizes = {}  # window -> (width, height) its client asked for, as far as its first MapWindow
        self.focus_asked = []  # (index, window) of each SetInputFocus
        self.messages_sent = []  # (index, the five 32-bit words) of each ClientMessage it sent
        streams = {}
        for index, tid, name, arguments, result in _calls(log_path):
            call = f"{name}({arguments}) = {result}"
            if name == "execve" and result == "0" and self.main_thread is None:
                self.main_thread = tid
            elif name == "connect" and result == "0":
                socket = _X_SOCKET.match(arguments)
                if socket:
                    streams[int(socket.group(1))] = _XStream()
                    self.x_connections += 1
            elif name == "close":
                fd = int(arguments.split(",")[0])
                if streams.pop(fd, None) is not None:
                    self.x_connections_closed += 1
            elif name in _WRITES:
                stream = streams.get(int(arguments.split(",")[0]))
                if stream is not None:
                    for opcode, request in stream.requests(_written(name, arguments, result, call)):
                        self._read_request(index, opcode, request)
            elif name in _WAITS and _is_timed(name, arguments):
                self.waits.append((index, tid, call))
                fds = {int(fd) for fd in _POLLED_FD.findall(arguments)} if name in ("poll", "ppoll") else set()
                if fds & set(streams):
                    self.timed_x_polls.append((tid, call))

    def _read_request(self, index, opcode, request):
        if opcode == _SET_INPUT_FOCUS and len(request) == 12:
            self.focus_asked.append((index, struct.unpack_from("<I", request, 4)[0]))
        elif opcode == _SEND_EVENT and len(request) == 44 and request[12] & 0x7f == _CLIENT_MESSAGE:
            # The event follows the destination and mask; its words from byte 12 of it.
            self.messages_sent.append((index, struct.unpack_from("<5I", request, 24)))
        if len(request) < 8 or opcode not in (_CREATE_WINDOW, _MAP_WINDOW, _CONFIGURE_WINDOW):
            return
        window = struct.unpack_from("<I", request, 4)[0]
        if window in self.mapped:
            return
        if opcode == _MAP_WINDOW:
            self.mapped[window] = index
        elif opcode == _CREATE_WINDOW and len(request) >= 20:
            self.sizes[window] = struct.unpack_from("<HH", request, 16)
        elif opcode == _CONFIGURE_WINDOW and len(request) >= 12:
            # The values follow the mask in the order of its bits: x, y, width, height, ...
            mask = struct.unpack_from("<H", request, 8)[0]
            values = list(struct.unpack_from(f"<{(len(request) - 12) // 4}I", request, 12))
            width, height = self.sizes.get(window, (None, None))
            for bit in (0x1, 0x2, _CONFIGURE_WIDTH, _CONFIGURE_HEIGHT):
                if mask & bit and values:
                    value = values.pop(0)
                    width = value if bit == _CONFIGURE_WIDTH else width
                    height = value if bit == _CONFIGURE_HEIGHT else height
            self.sizes[window] = (width, height)

    def size_asked_before_map(self, window):
        """The client size the program had asked for `window` (its X id)
        when it asked for it to be mapped."""
        self.waits_of_main_thread_before_map(window)  # Raises should there be no map.
        return self.sizes.get(window)

    def focus_asked_between_pings(self, ping_atom, first, last):
        """The windows the program asked the server to give the keyboard
        to between its answers to the _NET_WM_PING numbered `first` and
        `last` (X11.round_trip's numbers; `ping_atom` is _NET_WM_PING's)."""
        answered = {words[1]: index for index, words in self.messages_sent if words[0] == ping_atom}
        for ping in (first, last):
            if ping not in answered:
                raise AssertionError(f"no answer to _NET_WM_PING {ping} among the program's requests in "
                                     f"{self.log_path}: answered {sorted(answered)}")
        return [window for index, window in self.focus_asked if answered[first] < index < answered[last]]

    def timed_waits_of_main_thread(self):
        """The GUI thread's polls of an X connection with a time limit, all run long."""
        return [call for tid, call in self.timed_x_polls if tid == self.main_thread]

    def waits_of_main_thread_before_map(self, window):
        """Each sleep or timed wait the GUI thread began before it asked the
        server to map `window` (its X id). Raises should the log hold no
        such request: the check would be blind. Qt 6.4 and 6.8 themselves
        make none there (under openbox, fluxbox, KWin or none, with the
        accessibility bus or without), so none is excused."""
        if window not in self.mapped:
            raise AssertionError(f"no MapWindow request for 0x{window:x} in {self.log_path}: "
                                 f"mapped {', '.join(f'0x{w:x}' for w in self.mapped) or 'nothing'}")
        return [call for index, tid, call in self.waits if tid == self.main_thread and index < self.mapped[window]]
