"""The window watcher: every map and unmap of top-level client windows, in
the order the server reports them."""

import os
import select
import threading
import time

from Xlib import X, Xatom
from Xlib import error as xerror

from .processes import TIMEOUT
from .program import NOTICE_TITLE, PROGRAM_CLASS
from .x11 import X11, window_class, window_title

class MapRecord:
    def __init__(self, seq, when, kind, window, wm_class, title):
        self.seq, self.when, self.kind = seq, when, kind
        self.window, self.wm_class, self.title = window, wm_class, title

    @property
    def is_notice(self):
        return self.title == NOTICE_TITLE and self.wm_class is not None and PROGRAM_CLASS in self.wm_class

    def __repr__(self):
        return f"<{self.kind} #{self.seq} {self.title!r} {self.wm_class} 0x{self.window:x} at {self.when:.3f}>"


class WindowWatcher:
    """Records maps and unmaps of top-level client windows, in server order.

    Clients are created as children of the root, so CreateNotify tells of
    each; the watcher then listens on the window itself, which reports its
    own map even after the window manager has put it in a frame.
    """

    def __init__(self, display_name):
        self._x = X11(display_name)
        self._lock = threading.Condition()
        self._records = []
        self._parents = {}  # client window id -> parent id
        self._mapped = set()
        self._known = {}  # window id -> (wm_class, title) seen at its last map
        self._barriers = 0
        self._awaited = set()  # barrier() atoms not yet seen
        self._announced = set()  # barrier() atoms seen
        self._stop = False
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(TIMEOUT):
            raise TimeoutError("the window watcher did not start")

    def stop(self):
        self._stop = True
        self._thread.join(TIMEOUT)
        self._x.close()

    def mark(self):
        """A position in the record: wait_for_map(after=mark) sees only what came later."""
        with self._lock:
            return len(self._records)

    def records(self, after=0):
        with self._lock:
            return list(self._records[after:])

    def notices(self, after=0):
        return [r for r in self.records(after) if r.kind == "map" and r.is_notice]

    def wait_for(self, predicate, timeout=TIMEOUT, what="a window"):
        """Waits until predicate(records) returns something true, and returns it."""
        with self._lock:
            result = self._lock.wait_for(lambda: predicate(self._records), timeout)
            if not result:
                raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}; saw {self._records}")
            return result

    def wait_for_map(self, title, after=0, program=None, timeout=None):
        timeout = timeout or TIMEOUT
        def found(records):
            for record in records[after:]:
                if record.kind == "map" and record.title == title and PROGRAM_CLASS in (record.wm_class or ()):
                    return record
            if program is not None and not program.running():
                raise RuntimeError(f"the program ended ({program.popen.returncode}) before {title!r} mapped:"
                                   f" {program.stderr()}")
            return None

        return self.wait_for(found, timeout, f"{title!r} to map")

    def barrier(self, x):
        """Returns once the watcher has seen every event the server sent
        before this call: a property set on the root now is announced after
        them. Each barrier has an atom of its own (window ids get reused)."""
        self._barriers += 1
        atom = x.atom(f"_E2E_BARRIER_{os.getpid()}_{id(self)}_{self._barriers}")
        with self._lock:
            self._awaited.add(atom)
        x.root.change_property(atom, Xatom.CARDINAL, 32, [self._barriers])
        x.flush()
        try:
            with self._lock:
                if not self._lock.wait_for(lambda: atom in self._announced, TIMEOUT):
                    raise TimeoutError("the window watcher fell behind the server")
        finally:
            with self._lock:
                self._awaited.discard(atom)
                self._announced.discard(atom)
            x.root.delete_property(atom)
            x.flush()

    def wait_for_unmap(self, window_id, after=0, timeout=TIMEOUT):
        return self.wait_for(
            lambda records: next((r for r in records[after:] if r.kind == "unmap" and r.window == window_id), None),
            timeout, f"window 0x{window_id:x} to unmap")

    def _run(self):
        x = self._x
        root = x.root
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        x.display.sync()
        self._ready.set()
        fd = x.display.fileno()
        while not self._stop:
            if not x.display.pending_events():
                select.select([fd], [], [], 0.05)
                if not x.display.pending_events():
                    continue
            try:
                event = x.display.next_event()
                self._handle(event, root)
            except (xerror.BadWindow, xerror.BadDrawable, xerror.BadMatch):
                continue  # The window went while we looked at it.

    def _handle(self, event, root):
        if getattr(event, "send_event", False):
            return  # ICCCM's synthetic copies: the real event comes too.
        if event.type == X.PropertyNotify:
            with self._lock:
                if event.atom in self._awaited and event.state == X.PropertyNewValue:
                    self._announced.add(event.atom)
                    self._lock.notify_all()
        elif event.type == X.CreateNotify and event.parent.id == root.id:
            self._parents[event.window.id] = root.id
            event.window.change_attributes(event_mask=X.StructureNotifyMask)
            self._x.display.sync()
            # Mapped before we listened: count it now, or it is never seen.
            if event.window.get_attributes().map_state != X.IsUnmapped:
                self._note("map", event.window)
        elif event.type == X.ReparentNotify:
            self._parents[event.window.id] = event.parent.id
        elif event.type in (X.MapNotify, X.UnmapNotify):
            window = event.window
            top_level = self._parents.get(window.id) == root.id
            # A root child reports its map both to the root and to itself;
            # one is enough. A framed client reports only to itself.
            if event.event.id == root.id and not top_level:
                return
            if event.event.id != root.id and top_level:
                return
            if window.id not in self._parents:
                return
            self._note("map" if event.type == X.MapNotify else "unmap", window)
        elif event.type == X.DestroyNotify:
            # A program that exits without unmapping leaves the server to
            # destroy its windows; then no UnmapNotify comes to us.
            self._parents.pop(event.window.id, None)
            self._note("unmap", event.window)

    def _note(self, kind, window):
        if kind == "map":
            if window.id in self._mapped:
                return
            wm_class = window_class(self._x, window)
            if wm_class is None:
                return  # Not a client window (a frame, a menu...).
            self._mapped.add(window.id)
            self._known[window.id] = (wm_class, window_title(self._x, window))
        else:
            if window.id not in self._mapped:
                return
            self._mapped.discard(window.id)
        wm_class, title = self._known[window.id]
        with self._lock:
            self._records.append(MapRecord(len(self._records), time.monotonic(), kind, window.id, wm_class, title))
            self._lock.notify_all()
