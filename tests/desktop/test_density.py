#!/usr/bin/python3
"""The window, its buttons and a notice on a screen of twice the density.

    test_density.py BINARY CASE ASPECT

CASE is scale-1, qt-scale-factor-2 (QT_SCALE_FACTOR=2) or xft-dpi-192
(Xft.dpi: 192 in the X resources, Qt's high-DPI defaults), on a 2048x1600
screen that holds the design scaled; or qt-scale-factor-1.5 or xft-dpi-144
on a 1280x1024 screen, or qt-scale-factor-2-on-WxH on a smaller screen,
which do not: there the frame, as drawn, must be moved by the least amount
that puts it wholly on the screen. ASPECT is
"layout" (buttons and notice measured in device pixels, nothing clipped),
"frame" (the outer frame's place and size) or "late-frame" (the same with a
window manager that tells the frame only after the window is made, as at
login, and does not take the frame question: the window is fitted to its
frame once the frame is known).

Buttons are Qt's own drawing, not X windows: they are measured by their
outlines in a screenshot of the client area, which gives device pixels (the
accessibility bus reports Qt's device-independent ones).
"""

import contextlib
import os
import signal
import sys

from Xlib import Xatom

# tests/: the harness package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
from checks import Checks  # noqa: E402
from pixels import dark_boxes, inside, union  # noqa: E402

# The design, in 96-dpi pixels: the frame, and the buttons in client coordinates.
FRAME = (286, 462, 229, 282)
BUTTONS = {"Value 1": (16, 11, 89, 33), "Value 2": (112, 11, 89, 33), "EXIT": (136, 200, 81, 41)}
NOTICE = "request-worker"
P_RESIZE_INC = 1 << 6  # WM_NORMAL_HINTS flag: width_inc and height_inc are set.

# Case: (the program's environment, X resources, scale, screen size).
CASES = {
    "scale-1": ({}, None, 1, (2048, 1600)),
    "qt-scale-factor-2": ({"QT_SCALE_FACTOR": "2"}, None, 2, (2048, 1600)),
    "xft-dpi-192": ({}, "Xft.dpi: 192\n", 2, (2048, 1600)),
    "qt-scale-factor-1.5": ({"QT_SCALE_FACTOR": "1.5"}, None, 1.5, (1280, 1024)),
    "xft-dpi-144": ({}, "Xft.dpi: 144\n", 1.5, (1280, 1024)),
    # Twice the density on screens too small for the design's place scaled;
    # openbox's frame there is an odd number of device pixels high.
    "qt-scale-factor-2-on-1024x768": ({"QT_SCALE_FACTOR": "2"}, None, 2, (1024, 768)),
    "qt-scale-factor-2-on-1280x1024": ({"QT_SCALE_FACTOR": "2"}, None, 2, (1280, 1024)),
    "qt-scale-factor-2-on-1920x1080": ({"QT_SCALE_FACTOR": "2"}, None, 2, (1920, 1080)),
}


def scaled(box, scale):
    return tuple(round(value * scale) for value in box)


def on_screen(frame, screen):
    """The place `frame` (x, y, width, height) takes on a screen of `screen`
    size: its own where it fits, else the nearest that does."""
    x, y, width, height = frame
    return (max(0, min(x, screen[0] - width)), max(0, min(y, screen[1] - height)), width, height)


def outlines(boxes, min_width, min_height):
    """The boxes big enough to be a button's outline."""
    return [b for b in boxes if b[2] >= min_width and b[3] >= min_height]


def size_steps(window):
    """ICCCM: the window manager keeps the client's size a whole number of
    these steps; Qt asks for steps of the device pixel ratio."""
    hints = window.get_wm_normal_hints()
    return (max(hints.width_inc, 1), max(hints.height_inc, 1)) if hints.flags & P_RESIZE_INC else (1, 1)


def expected_place(frame, scale, screen):
    """Where the frame, of the size it is drawn at, belongs: the design's
    place scaled where that lies on the screen, else moved by the least
    amount that puts it there; and how far short of that it may come out, as
    a place is a whole number of logical pixels."""
    design = scaled(FRAME, scale)
    moved = on_screen(design[:2] + tuple(frame[2:]), screen)
    return moved[:2], scale if moved[:2] != design[:2] else place_step(scale)


def frame_as_designed(frame, scale, screen, steps):
    """Exact, but where the size steps make the exact client size impossible
    (then the nearest the window manager allows), and where the place is not
    a whole number of logical pixels (then the one less)."""
    design = scaled(FRAME, scale)
    place, step = expected_place(frame, scale, screen)
    return (all(0 <= place[i] - frame[i] < step for i in range(2))
            and all(abs(frame[2 + i] - design[2 + i]) < steps[i] for i in range(2)))


def place_step(scale):
    """How far from the device pixel a place can be: a logical pixel is
    1.5 device pixels at 1.5, so a place may come out one device pixel
    short of the one asked for."""
    return scale if scale % 1 else 1


def start_with_late_window_manager(desktop, binary, env):
    """openbox runs but is stopped while the program starts, with the frame
    question struck from what it lists (as a window manager that does not
    take it, KWin): the program makes the window unframed, waiting for
    nothing; openbox then frames it once it runs again. (Where the question
    is listed, the window is made only once openbox has answered: the
    e2e LateWindowManager rows.)"""
    openbox = desktop.spawn("openbox", ["openbox", "--sm-disable"])
    harness.wait_until(desktop.x.window_manager_running, what="openbox to manage the screen")
    x = desktop.x
    x.wait_for_window_manager_answers()
    os.kill(openbox.pid, signal.SIGSTOP)
    try:
        supported = x.root.get_full_property(x.atom("_NET_SUPPORTED"), Xatom.ATOM).value
        x.root.change_property(x.atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                               [atom for atom in supported if atom != x.atom("_NET_REQUEST_FRAME_EXTENTS")])
        x.flush()
        program = desktop.start(binary, env)
        harness.wait_until(lambda: desktop.x.find_windows(title="Form1", viewable=False), what="Form1 to be made")
    finally:
        os.kill(openbox.pid, signal.SIGCONT)
    desktop.window_manager = True
    return program


class Measured:
    """One run of the program: the main window, its buttons and a "Read." notice."""

    def __init__(self, binary, env, resources, scale, screen=(2048, 1600), late_window_manager=False):
        with harness.XDesktop(screen="%dx%d" % screen, resources=resources,
                              window_manager=None if late_window_manager else "openbox") as desktop:
            if late_window_manager:
                program = start_with_late_window_manager(desktop, binary, env)
            else:
                program = desktop.start(binary, env)
            window = desktop.wait_for_window("Form1", program)
            self.size_steps = size_steps(window)
            # The frame the design asks for, once the window has it: it may be
            # fitted to its frame only after it is shown (a window manager slow
            # to answer), and frames that stay still a while prove nothing on a
            # loaded machine. Else, after the guard, what it is.
            with contextlib.suppress(TimeoutError):
                harness.wait_until(lambda: frame_as_designed(desktop.x.frame_geometry(window), scale, screen,
                                                             size_steps(window)),
                                   interval=0.02, what="the frame the design asks for")
            self.frame = desktop.wait_until_settled(window)
            self.client = desktop.x.client_geometry(window)
            # Every button's outline, and something more: their captions.
            self.window_boxes = dark_boxes(drawn(desktop, self.client, lambda boxes: len(boxes) > len(BUTTONS)
                                                 and len(outlines(boxes, 40 * scale, 20 * scale)) >= len(BUTTONS)))

            left, top, width, height = scaled(BUTTONS["Value 1"], scale)
            desktop.x.click(self.client[0] + left + width // 2, self.client[1] + top + height // 2)
            notice = desktop.wait_for_window(NOTICE, program)
            desktop.wait_until_settled(notice)
            self.notice_client = desktop.x.client_geometry(notice)
            # The OK button's outline, and its caption and the text.
            self.notice_boxes = dark_boxes(drawn(desktop, self.notice_client, lambda boxes: len(boxes) > 2
                                                 and outlines(boxes, 40 * scale, 15 * scale)))
            desktop.x.key("Return")
            harness.wait_until(lambda: not desktop.x.find_windows(title=NOTICE), what="the notice to go")
            desktop.x.close_window(window)
            self.status = program.wait(harness.TIMEOUT)

    def button_outlines(self, scale):
        return outlines(self.window_boxes, 40 * scale, 20 * scale)

    def captions(self, scale):
        """{button: box around its caption's glyphs} for the buttons whose outline was found."""
        outlines = self.button_outlines(scale)
        found = {}
        for name, design in BUTTONS.items():
            box = scaled(design, scale)
            glyphs = [b for b in self.window_boxes if b not in outlines and inside(b, box, 2)]
            if glyphs:
                found[name] = union(glyphs)
        return found

    def notice_outlines(self, scale):
        """The boxes big enough to be the OK button's outline."""
        return outlines(self.notice_boxes, 40 * scale, 15 * scale)


def drawn(desktop, area, complete):
    """A screenshot of `area` once the program has drawn it there: what
    complete(dark boxes) asks for is in it (a window can be in place well
    before it is painted, and painted in parts, on a loaded machine), and the
    same in two shots in a row. After the hang guard, the last shot, for the
    checks to say what is missing."""
    last = [None]
    # Only what lies on the screen can be read back (a window off it fails
    # the frame's checks).
    screen = desktop.x.display.screen()
    x, y, width, height = area
    left, top = max(0, x), max(0, y)
    area = (left, top, max(1, min(x + width, screen.width_in_pixels) - left),
            max(1, min(y + height, screen.height_in_pixels) - top))

    def settled():
        shot = desktop.x.screenshot(area=area)
        if shot == last[0] and complete(dark_boxes(shot)):
            return shot
        last[0] = shot
        return None

    with contextlib.suppress(TimeoutError):
        return harness.wait_until(settled, harness.TIMEOUT, interval=0.05, what="the window to be drawn")
    return last[0]


def near(box, expected, scale):
    # Glyphs are hinted at each size, so their edges may move a pixel or two.
    return all(abs(a - b) <= 2 * scale for a, b in zip(box, expected))


def check_layout(checks, measured, reference, scale):
    label = f"x{scale}"
    # Each button: an outline exactly where the design puts it, scaled, and
    # the whole of it inside the client area; its caption inside it, where
    # the reference run (scale 1) has it, scaled.
    outlines = measured.button_outlines(scale)
    captions, reference_captions = measured.captions(scale), reference.captions(1)
    for name, design in BUTTONS.items():
        expected = scaled(design, scale)
        checks.equal(f"{label} button {name!r} outline (client device pixels)",
                     next((b for b in outlines if abs(b[0] - expected[0]) <= 2 and abs(b[1] - expected[1]) <= 2),
                          None), expected)
        checks.true(f"{label} button {name!r} not clipped", inside(expected, (0, 0) + measured.client[2:]),
                    f"{expected} in client {measured.client[2:]}")
        caption, reference_caption = captions.get(name), reference_captions.get(name)
        checks.true(f"{label} button {name!r} caption", caption is not None and reference_caption is not None
                    and near(caption, scaled(reference_caption, scale), scale),
                    f"{caption}, the reference's scaled is "
                    f"{scaled(reference_caption, scale) if reference_caption else None}")

    # The notice: its client area twice the reference's (the same program at
    # scale 1), its OK button twice as big, its text all inside.
    checks.equal(f"{label} notice client size", measured.notice_client[2:],
                 scaled(reference.notice_client[2:], scale))
    ours, theirs = measured.notice_outlines(scale), reference.notice_outlines(1)
    checks.equal(f"{label} notice OK button outline", ours, [scaled(b, scale) for b in theirs])
    area = (0, 0) + measured.notice_client[2:]
    checks.true(f"{label} notice contents not clipped",
                bool(measured.notice_boxes) and all(inside(b, area, 1) for b in measured.notice_boxes),
                f"{union(measured.notice_boxes) if measured.notice_boxes else None} in {area}")
    text = [b for b in measured.notice_boxes if b not in ours and not any(inside(b, o) for o in ours)]
    reference_text = [b for b in reference.notice_boxes if b not in theirs and not any(inside(b, o) for o in theirs)]
    if text and reference_text:
        ours_box, expected_box = union(text), scaled(union(reference_text), scale)
        checks.true(f"{label} notice text box", near(ours_box, expected_box, scale),
                    f"{ours_box}, the reference's scaled is {expected_box}")
    else:
        checks.true(f"{label} notice text", False, "no text found")


def main():
    binary, case, aspect = sys.argv[1:4]
    env, resources, scale, screen = CASES[case]
    checks = Checks()
    measured = Measured(binary, env, resources, scale, screen, late_window_manager=aspect == "late-frame")
    checks.equal("exit status after the window manager's close", measured.status, 0)
    if aspect in ("frame", "late-frame"):
        # Exact, but where the size steps Qt sets make the exact client size
        # impossible: then the nearest the window manager allows. Moved onto
        # the screen where the design's place, scaled, is not wholly on it.
        expected = on_screen(scaled(FRAME, scale), screen)
        x, y, width, height = measured.frame
        checks.true("outer frame wholly on the screen", x >= 0 and y >= 0 and x + width <= screen[0]
                    and y + height <= screen[1], f"{measured.frame} on {screen[0]}x{screen[1]}")
        # Moved, the frame goes by the least amount for its size as drawn,
        # to a place a whole number of logical pixels from the origin.
        place, step = expected_place(measured.frame, scale, screen)
        checks.true("outer frame place (x, y) in device pixels",
                    all(0 <= place[i] - measured.frame[i] < step for i in range(2)),
                    f"{measured.frame[:2]}, expected {place}"
                    + (f" or less by under {step}" if step > 1 else ""))
        for index, (what, step) in enumerate(zip(("width", "height"), measured.size_steps)):
            actual, wanted = measured.frame[2 + index], expected[2 + index]
            checks.true(f"outer frame {what} in device pixels", abs(actual - wanted) < step,
                        f"{actual}, expected {wanted}" + (f" within the size step {step}" if step > 1 else ""))
    else:
        reference = measured if scale == 1 else Measured(binary, {}, None, 1)
        check_layout(checks, measured, reference, scale)
    return checks.status(f"{case} {aspect}")


if __name__ == "__main__":
    sys.exit(main())
