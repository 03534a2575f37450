#!/usr/bin/python3
"""Reads a Wayland client's protocol trace (WAYLAND_DEBUG=1 on its stderr)
back into what the compositor was shown: each xdg toplevel with its title
and app id, whether it is mapped (a buffer committed after the first
configure was acknowledged), whether it was destroyed, how many of its
frames the compositor has answered, which window holds the keyboard, and
which the pointer is over, and where.

A compositor gives no other program a view of its windows, so the trace is
the witness: it is written by libwayland itself, as each message passes.
"""

import re

# libwayland 1.21 (Debian 12) writes "[time]  -> wl_surface@13.commit()";
# 1.23 (Debian 13) puts the event queue's name after the time and "#"
# before the object's id: "[time] {Default Queue}  -> wl_surface#13.commit()".
_LINE = re.compile(r"^\[\s*[\d.]+\]\s+(?:\{[^}]*\}\s+)?(?P<out>->\s+)?(?P<iface>\w+)[@#](?P<id>\d+)\."
                   r"(?P<message>\w+)\((?P<args>.*)\)\s*$")
_OBJECT = re.compile(r"(?:new id )?(\w+)[@#](\d+)")
_STRING = re.compile(r'^"(.*)"$')
_NEW_ID = re.compile(r"new id \w+[@#](\d+)")


def is_trace(line):
    """Whether `line` is a message of libwayland's protocol trace (either
    side's: a client's WAYLAND_DEBUG=1, a compositor's WAYLAND_DEBUG=server)."""
    return _LINE.match(line.strip()) is not None


class Toplevel:
    def __init__(self, number, xdg_surface):
        self.number = number  # Order of creation.
        self.xdg_surface = xdg_surface
        self.title = None
        self.app_id = None
        self.mapped = False
        self.destroyed = False
        # Frame callbacks answered ("done"), as the client handles them.
        self.frames_answered = 0
        # Contents committed, in all and since the pointer last moved over it.
        self.commits = 0
        self.commits_since_pointer_moved = 0

    def __repr__(self):
        state = "destroyed" if self.destroyed else "mapped" if self.mapped else "unmapped"
        return f"<toplevel #{self.number} {self.title!r} app_id={self.app_id!r} {state}>"


class _Surface:
    def __init__(self):
        self.acknowledged = False
        self.buffer = False


class WaylandLog:
    def __init__(self, text):
        self.toplevels = []
        self.keyboard_focus = None  # The Toplevel holding the keyboard, if any.
        self.pointer_focus = None  # The Toplevel under the pointer, if any...
        self.pointer = None  # ...and where on it, (x, y) in surface coordinates.
        surfaces = {}  # wl_surface id -> _Surface
        xdg_to_wl = {}  # xdg_surface id -> wl_surface id
        live = {}  # xdg_toplevel id -> Toplevel (ids are reused once deleted)
        frames = {}  # wl_callback id -> the Toplevel whose frame it waits for
        for line in text.splitlines():
            match = _LINE.match(line.strip())
            if not match:
                continue
            iface, number, message = match["iface"], int(match["id"]), match["message"]
            args = [a.strip() for a in match["args"].split(",")] if match["args"] else []
            request = match["out"] is not None
            if request:
                # An id the compositor has released is made again for a new
                # object: a frame callback that was never answered is gone.
                for made in _NEW_ID.finditer(match["args"]):
                    frames.pop(int(made.group(1)), None)
            if request and iface == "xdg_wm_base" and message == "get_xdg_surface":
                xdg, wl = (int(_OBJECT.search(a).group(2)) for a in args[:2])
                xdg_to_wl[xdg] = wl
                surfaces[wl] = _Surface()
            elif request and iface == "xdg_surface" and message == "get_toplevel":
                toplevel = Toplevel(len(self.toplevels), number)
                self.toplevels.append(toplevel)
                live[int(_OBJECT.search(args[0]).group(2))] = toplevel
            elif request and iface == "xdg_toplevel" and number in live:
                toplevel = live[number]
                if message in ("set_title", "set_app_id"):
                    value = _STRING.match(match["args"].strip())
                    setattr(toplevel, "title" if message == "set_title" else "app_id",
                            value.group(1) if value else None)
                elif message == "destroy":
                    toplevel.destroyed = True
                    toplevel.mapped = False
                    del live[number]
                    if self.keyboard_focus is toplevel:
                        self.keyboard_focus = None
            elif request and iface == "xdg_surface" and message == "ack_configure" and number in xdg_to_wl:
                surfaces[xdg_to_wl[number]].acknowledged = True
            elif request and iface == "wl_surface" and number in surfaces:
                surface = surfaces[number]
                if message == "frame":
                    callback = int(_OBJECT.search(args[0]).group(2))
                    frames[callback] = next((t for t in live.values() if xdg_to_wl.get(t.xdg_surface) == number),
                                            None)
                elif message == "attach":
                    surface.buffer = args[0] != "nil"
                elif message == "commit":
                    for toplevel in live.values():
                        if xdg_to_wl.get(toplevel.xdg_surface) == number:
                            toplevel.mapped = surface.acknowledged and surface.buffer
                            toplevel.commits += 1
                            toplevel.commits_since_pointer_moved += 1
            elif not request and iface == "wl_callback" and message == "done" and number in frames:
                toplevel = frames.pop(number)
                if toplevel is not None:
                    toplevel.frames_answered += 1
            elif not request and iface == "wl_keyboard" and message in ("enter", "leave"):
                target = _OBJECT.search(args[1]) if len(args) > 1 else None
                focus = None
                if message == "enter" and target:
                    focus = next((t for t in live.values() if xdg_to_wl.get(t.xdg_surface) == int(target.group(2))),
                                 None)
                self.keyboard_focus = focus
            elif not request and iface == "wl_pointer" and message in ("enter", "leave", "motion"):
                if message == "motion":
                    self.pointer = (float(args[1]), float(args[2]))
                    if self.pointer_focus is not None:
                        self.pointer_focus.commits_since_pointer_moved = 0
                    continue
                target = _OBJECT.search(args[1]) if len(args) > 1 else None
                self.pointer_focus = None
                self.pointer = None
                if message == "enter" and target:
                    self.pointer_focus = next((t for t in live.values()
                                               if xdg_to_wl.get(t.xdg_surface) == int(target.group(2))), None)
                    self.pointer = (float(args[2]), float(args[3]))

    def find(self, title, alive=True):
        """The newest toplevel titled `title` (not destroyed, when `alive`)."""
        for toplevel in reversed(self.toplevels):
            if toplevel.title == title and not (alive and toplevel.destroyed):
                return toplevel
        return None
