#!/usr/bin/python3
"""The program as a native Wayland client (QT_QPA_PLATFORM=wayland) under weston.

    test_wayland.py BINARY headless|pointer|xwayland
    test_wayland.py BINARY held-frame-answer|exit-first PRELOAD_LIBRARY
    test_wayland.py BINARY presses-then-exit weston|sway

headless: weston's headless back end, which has no input devices, and the
program left to the toolkit's own choice of platform: WAYLAND_DISPLAY set,
and no QT_QPA_PLATFORM, DISPLAY or XDG_SESSION_TYPE, as for a compositor
started from a text console. The buttons are pressed the way a screen reader or switch access does it, through
the accessibility bus (AT-SPI "Press"); the client's protocol trace shows the
window and each notice mapping and going.

pointer: weston's X11 back end inside a private Xvfb, with the kiosk shell
(each window full-screen, so without Qt's own title bar and at the output's
origin). XTest clicks and keys on weston's window reach the client as real
wl_pointer and wl_keyboard input. The pointer waits outside weston's window
until weston has drawn Form1, then enters it, and the clicks begin once
weston has told the client where the pointer entered.

held-frame-answer: the pointer run, with the toolkit's handling of each
answer to a frame held from inside the program (preload/held_frame_answer.cpp),
each notice dismissed and the main window closed while an answer is held; the
program must not end while one is, and, with Qt before 6.5, where a window
waits for its frame's answer to go, the closed window draws nothing more
(the pointer moved onto another button) before it goes.

exit-first: the same, "Value 1" and EXIT pressed in one batch: where the
main window's close has to wait for the answer to its frame, no notice may
come after EXIT all the same.

presses-then-exit: "Value 1" and then EXIT pressed through the accessibility
bus, both queued while the program is stopped, a fresh program each run, on
weston's headless back end or on sway's (wlroots'): Qt makes each press a
click 100 ms later, EXIT's after the worker could have asked for its notice;
no notice may come, and the program ends with status 0.

xwayland: the X11 client (QT_QPA_PLATFORM=xcb) in a rootful Xwayland on
headless weston, with openbox managing that X screen: a Wayland compositor
does not let clients place their windows, but an X window manager in the
Xwayland screen does, so the designed position holds there.
"""

import contextlib
import os
import subprocess
import sys

from Xlib import X
from Xlib.ext import xtest

# tests/: the harness package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
from checks import Checks  # noqa: E402
from wayland_log import WaylandLog, is_trace  # noqa: E402

FRAME = (286, 462, 229, 282)
BUTTONS = {"Value 1": (16, 11, 89, 33), "Value 2": (112, 11, 89, 33), "EXIT": (136, 200, 81, 41)}
NOTICES = (("Value 1", "Read."), ("Value 2", "Write."))
# Where the pointer enters the full-screen Form1 under weston: on none of the buttons.
ENTRY = (400, 400)
NOTICE_TITLE = "request-worker"


# Under AddressSanitizer, the whole stack of each allocation: the block that
# Mesa's EGL leaves behind at the end is told by Mesa's own frames
# (tests/sanitizers/lsan.supp), which the fast unwinder cannot reach through
# libraries built without frame pointers. Other builds ignore it.
WHOLE_STACKS = "fast_unwind_on_malloc=0"


def client_env():
    return {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "1", "ASAN_OPTIONS": WHOLE_STACKS}


# Unset for the headless run: nothing but WAYLAND_DISPLAY says which display to use.
CHOICE_VARIABLES = ("QT_QPA_PLATFORM", "DISPLAY", "XDG_SESSION_TYPE")


def trace(desktop):
    return WaylandLog(desktop.log("program"))


def own_words(desktop, name="program"):
    """What the program itself wrote (its stderr, without the protocol trace)."""
    own = [line for line in desktop.log(name).splitlines() if not line.startswith("[")]
    return "  the program wrote:\n    " + "\n    ".join(own[-40:] or ["(nothing)"])


def input_trace(desktop):
    """Where the trace last put the pointer and the keyboard, and the input
    events that led there."""
    log = trace(desktop)
    lines = [line for line in desktop.log("program").splitlines()
             if "wl_pointer" in line or "wl_keyboard" in line or "wl_seat" in line]
    return (f"  pointer over {log.pointer_focus} at {log.pointer}, keyboard on {log.keyboard_focus}\n"
            "  input in the trace:\n    " + "\n    ".join(lines[-30:] or ["(none)"]))


def weston_input(desktop):
    """Weston's log without its protocol trace (WAYLAND_DEBUG=server), but
    for the input events it sent."""
    lines = [line for line in desktop.log("weston").splitlines()
             if not is_trace(line) or "wl_pointer" in line or "wl_keyboard" in line]
    return "    " + "\n    ".join(lines[-60:])


def wait_in_trace(desktop, program, predicate, what, details=own_words):
    def check():
        if program.poll() is not None and not predicate(trace(desktop)):
            raise RuntimeError(f"the program ended ({program.returncode}) before {what}\n{own_words(desktop)}")
        return predicate(trace(desktop))

    try:
        return harness.wait_until(check, interval=0.02, what=what)
    except TimeoutError as error:
        raise TimeoutError(f"{error}\n{details(desktop)}") from None


def check_exit(checks, desktop, program, what):
    """The program's exit status must be 0; when it is not, its own words say why."""
    if not checks.equal(what, program.wait(harness.TIMEOUT), 0):
        print(own_words(desktop))


def mapped(title):
    def predicate(log):
        toplevel = log.find(title)
        return toplevel if toplevel is not None and toplevel.mapped else None

    return predicate


def check_main_window(checks, desktop, program):
    form = wait_in_trace(desktop, program, mapped("Form1"), "Form1 to map")
    # The desktop entry's name, so that shells find the entry and its icon.
    checks.equal("Form1's app id", form.app_id, os.environ["REQUEST_WORKER_APP_ID"])
    return form


def press(atspi, accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def run_headless(checks, binary):
    with harness.WestonDesktop(accessibility=True) as desktop:
        env = {"WAYLAND_DEBUG": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "ASAN_OPTIONS": WHOLE_STACKS}
        program = desktop.start(binary, env, unset=CHOICE_VARIABLES)
        form = check_main_window(checks, desktop, program)
        atspi = desktop.atspi
        app = atspi.application(program.pid)
        frame = atspi.frame(app)
        # Wayland gives no global positions; these are the window's own.
        checks.equal("buttons (window coordinates)", atspi.push_buttons(frame), BUTTONS)
        buttons = {atspi.name(c): c for c in atspi.descendants(frame) if atspi.role(c) == "push button"}
        for button, text in NOTICES:
            press(atspi, buttons[button])
            notice = wait_in_trace(desktop, program, mapped(NOTICE_TITLE), f"the notice for {button!r} to map")
            dialog = harness.wait_until(lambda: atspi.dialogs(app), what=f"the notice for {button!r} on the bus")[0]
            checks.equal(f"{button!r} notice content", atspi.notice_content(dialog), ([text], ["OK"]))
            ok = next(c for c in atspi.descendants(dialog) if atspi.role(c) == "push button")
            press(atspi, ok)
            wait_in_trace(desktop, program, lambda log, n=notice.number: log.toplevels[n].destroyed,
                          f"the notice for {button!r} to go")
            checks.true(f"{button!r} notice dismissed, Form1 still mapped", trace(desktop).toplevels[form.number].mapped)
        press(atspi, buttons["EXIT"])
        check_exit(checks, desktop, program, "exit status after EXIT")
        log = trace(desktop)
        checks.true("Form1 destroyed before the end", log.toplevels[form.number].destroyed, log.toplevels)
        checks.equal("notices shown", [t.title for t in log.toplevels if t.title == NOTICE_TITLE],
                     [NOTICE_TITLE] * len(NOTICES))


# Fresh programs, one after another, for presses-then-exit.
PRESSES_RUNS = 20


def run_presses_then_exit(checks, binary, compositor):
    desktops = {"weston": harness.WestonDesktop, "sway": harness.SwayDesktop}
    with desktops[compositor](accessibility=True) as desktop:
        atspi = desktop.atspi
        env = {"WAYLAND_DEBUG": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "ASAN_OPTIONS": WHOLE_STACKS}
        for run in range(PRESSES_RUNS):
            name = f"program-{run}"
            program = desktop.start(binary, env, unset=CHOICE_VARIABLES, name=name)

            def log():
                return WaylandLog(desktop.log(name))

            harness.wait_until(lambda: mapped("Form1")(log()) or program.poll() is not None, interval=0.02,
                               what=f"run {run}: Form1 to map")
            if program.poll() is not None:
                checks.true(f"run {run}: Form1 mapped", False, own_words(desktop, name))
                return
            frame = atspi.frame(atspi.application(program.pid))
            buttons = {atspi.name(c): c for c in atspi.descendants(frame) if atspi.role(c) == "push button"}
            presses = [atspi.action(buttons[caption]) for caption in ("Value 1", "EXIT")]
            with harness.frozen(program):
                atspi.send(*presses)
            # A notice that came would wait to be answered.
            harness.wait_until(lambda: program.poll() is not None or mapped(NOTICE_TITLE)(log()),
                               interval=0.02, what=f"run {run}: the program to end")
            notices = [t.title for t in log().toplevels if t.title == NOTICE_TITLE]
            if not checks.equal(f"run {run}: notices after Value 1 and EXIT pressed by AT-SPI", notices, []):
                return
            if not checks.equal(f"run {run}: exit status", program.wait(harness.TIMEOUT), 0):
                print(own_words(desktop, name))
                return


def windows_wait_for_frame_answers():
    """Whether a window of the program waits for the answer to its latest
    frame before it goes, drawing nothing meanwhile: with Qt before 6.5
    only (platform/qt/wayland/FrameCallbackGuard); a later Qt's window goes
    at once, and may draw once more as it does."""
    version = subprocess.run(["qtpaths6", "--query", "QT_VERSION"], capture_output=True, text=True,
                             check=True, timeout=harness.TIMEOUT).stdout.strip()
    return tuple(int(part) for part in version.split(".")[:2]) < (6, 5)


def held_answers_env(library):
    """The environment that holds the toolkit's handling of frame answers
    (preload/held_frame_answer.cpp)."""
    return {
        "LD_PRELOAD": library,
        # A sanitizer build wants its runtime first; it works as well second.
        "ASAN_OPTIONS": f"verify_asan_link_order=0:{WHOLE_STACKS}",
        "HELD_FRAME_ANSWER_MS": str(round(300 * harness.TIME_SCALE)),
        # Else a held answer looks to the toolkit like a compositor that has
        # stopped answering, which the toolkit meets in a way of its own.
        "QT_WAYLAND_FRAME_CALLBACK_TIMEOUT": "600000",
    }


def park_pointer(xdesktop):
    """The X pointer in the screen's far corner, away from where weston's
    window maps, before weston starts; returns that place.

    weston 10's X11 back end (Debian 12) reads the place of a pointer that
    enters its window through its output's transformation, which it first
    works out as it first draws the output. A crossing it handles before
    then (its window mapped under the pointer, and a client's connection
    handled before the first drawing, as on a busy machine) puts weston's
    pointer in the output's corner and loses the next motion: Form1 is
    entered at (0, 0), and the pointer never reaches a button."""
    screen = xdesktop.x.display.screen()
    corner = (screen.width_in_pixels - 1, screen.height_in_pixels - 1)
    xtest.fake_input(xdesktop.x.display, X.MotionNotify, x=corner[0], y=corner[1])
    # A reply: the server has moved the pointer before weston connects.
    where = xdesktop.x.pointer()[:2]
    if where != corner:
        raise RuntimeError(f"the X pointer went to {where}, not to {corner}, before weston started")
    return corner


def answered(toplevel_number, frames):
    return lambda log: log.toplevels[toplevel_number].frames_answered >= frames


def nested_details(weston, program, origin):
    """What a wait for weston's input says when it times out: where the
    trace and the X server put the pointer, and what each side is doing."""
    def details(desktop):
        return "\n".join([own_words(desktop), input_trace(desktop),
                          f"  the X pointer (x, y, window, buttons): {desktop.x.pointer()}, weston's window at {origin}",
                          f"  program threads: {', '.join(harness.thread_states(program.pid))}",
                          f"  weston threads: {', '.join(harness.thread_states(weston.pid))}",
                          "  weston's own words and the input it sent:", weston_input(desktop)])

    return details


def enter(xdesktop, program, form, origin, details):
    """The X pointer onto Form1, off its buttons, once weston has drawn its
    output (answered Form1's first frame); returns once weston has told the
    client the pointer entered there, the place its later motions start
    from. The keys follow it into weston's window: with no window manager,
    the X keyboard goes to the window under the pointer."""
    wait_in_trace(xdesktop, program, answered(form.number, 1), "weston to draw Form1")
    xtest.fake_input(xdesktop.x.display, X.MotionNotify, x=origin[0] + ENTRY[0], y=origin[1] + ENTRY[1])
    xdesktop.x.flush()
    wait_in_trace(xdesktop, program, lambda log: log.pointer_focus is not None
                  and log.pointer_focus.number == form.number and log.pointer == ENTRY,
                  f"the pointer to enter Form1 at {ENTRY}", details)


def start_nested(checks, xdesktop, binary, held_answers, pointer_input):
    """weston's X11 back end on `xdesktop`, and the program on it: (weston,
    the program, Form1 in the trace, weston's window's corner). With
    `pointer_input`, the pointer waits outside weston's window
    (park_pointer) and comes onto Form1 once weston has drawn it (enter);
    without, it stays where the X server put it, over weston's window, the
    keys following it there (with no window manager, the X keyboard goes
    to the window under the pointer)."""
    socket = "wayland-rw-nested"
    parked = park_pointer(xdesktop) if pointer_input else None
    env = xdesktop.environment()
    weston = xdesktop.spawn("weston", ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={socket}",
                                       "--width=800", "--height=600", "--idle-time=0", "--shell=kiosk-shell.so",
                                       "--no-config"], env=dict(env, WAYLAND_DEBUG="server"))
    harness.wait_until(lambda: weston.poll() is None and os.path.exists(os.path.join(xdesktop.runtime, socket)),
                       what="weston's socket")
    output = harness.wait_until(lambda: xdesktop.x.find_windows(wm_class="Weston Compositor"),
                                what="weston's window")[0]
    geometry = xdesktop.x.client_geometry(output)
    origin = geometry[:2]
    if parked and all(origin[i] <= parked[i] < origin[i] + geometry[2 + i] for i in (0, 1)):
        raise RuntimeError(f"weston's window {geometry} covers the place the pointer waits at, {parked}: "
                           "give the X screen room beside weston's window")

    program_env = dict(env, WAYLAND_DISPLAY=socket, **client_env())
    program_env.pop("DISPLAY")  # Wayland only: no way back to the X server.
    if held_answers:
        program_env.update(held_answers_env(held_answers))
    program = xdesktop.spawn("program", [binary], env=program_env)
    form = check_main_window(checks, xdesktop, program)
    if pointer_input:
        enter(xdesktop, program, form, origin, nested_details(weston, program, origin))
    return weston, program, form, origin


def focused(toplevel_number):
    return lambda log: log.keyboard_focus is not None and log.keyboard_focus.number == toplevel_number


def run_exit_first(checks, binary, held_answers):
    """"Value 1", then EXIT, reach the program at once, the keys queued while
    it is stopped, and each answer to a frame held: the window's close may
    have to wait a frame, but no notice may come once EXIT was pressed."""
    with harness.XDesktop(screen="1024x768", window_manager=None) as xdesktop:
        _, program, form, _ = start_nested(checks, xdesktop, binary, held_answers, pointer_input=False)
        wait_in_trace(xdesktop, program, focused(form.number), "Form1 to get the keyboard")
        with harness.frozen(program):
            for key in ("space", "Tab", "Tab", "space"):  # The focus starts on "Value 1".
                xdesktop.x.queue_key(key)
            xdesktop.x.flush()
        # A notice that came would wait to be answered.
        harness.wait_until(lambda: program.poll() is not None or mapped(NOTICE_TITLE)(trace(xdesktop)),
                           interval=0.02, what="the program to end")
        if checks.equal("notices shown", [t.title for t in trace(xdesktop).toplevels if t.title == NOTICE_TITLE],
                        []):
            check_exit(checks, xdesktop, program, "exit status after Value 1 and EXIT")


def run_pointer(checks, binary, held_answers=None):
    """With `held_answers` (the preload library), each notice and the main
    window are made to go while the answer to their latest frame is being
    handled."""
    with harness.XDesktop(screen="1024x768", window_manager=None) as xdesktop:
        weston, program, form, origin = start_nested(checks, xdesktop, binary, held_answers, pointer_input=True)

        pointer_details = nested_details(weston, program, origin)

        def click(name):
            # Weston passes a press to the surface it has seen the pointer
            # enter: the button goes once the client has the motion.
            x, y, width, height = BUTTONS[name]
            target = (x + width // 2, y + height // 2)
            frames = trace(xdesktop).toplevels[form.number].frames_answered
            xtest.fake_input(xdesktop.x.display, X.MotionNotify, x=origin[0] + target[0], y=origin[1] + target[1])
            xdesktop.x.flush()
            wait_in_trace(xdesktop, program, lambda log: log.pointer_focus is not None
                          and log.pointer_focus.number == form.number and log.pointer == target,
                          f"the pointer over {name!r}", pointer_details)
            if held_answers and name == "EXIT":
                # The button lights up under the pointer: the click comes
                # while the answer to that frame is held.
                wait_in_trace(xdesktop, program, answered(form.number, frames + 1),
                              f"the answer to Form1's frame with the pointer over {name!r}")
            for kind in (X.ButtonPress, X.ButtonRelease):
                xtest.fake_input(xdesktop.x.display, kind, 1)
            xdesktop.x.flush()

        def hover(name):
            """The pointer over `name`'s button: the button lights up, unless
            its window draws nothing. True once the program has read the
            motion; False if it ended first."""
            x, y, width, height = BUTTONS[name]
            target = (x + width // 2, y + height // 2)
            xtest.fake_input(xdesktop.x.display, X.MotionNotify, x=origin[0] + target[0], y=origin[1] + target[1])
            xdesktop.x.flush()

            def read_or_ended():
                log = trace(xdesktop)
                if log.pointer_focus is not None and log.pointer == target:
                    return "read"
                return "ended" if program.poll() is not None else None

            return harness.wait_until(read_or_ended, interval=0.02, what=f"the pointer over {name!r}") == "read"

        # weston gives the keyboard to a new window once it is on screen.
        wait_in_trace(xdesktop, program, focused(form.number), "Form1 to get the keyboard")
        for (button, _), key in zip(NOTICES, ("Return", "Escape")):
            click(button)
            notice = wait_in_trace(xdesktop, program, mapped(NOTICE_TITLE), f"the notice for {button!r} to map")
            wait_in_trace(xdesktop, program, focused(notice.number), "the notice to get the keyboard")
            if held_answers:
                wait_in_trace(xdesktop, program, answered(notice.number, 1), "the answer to the notice's first frame")
            xdesktop.x.key(key)
            wait_in_trace(xdesktop, program, lambda log, n=notice.number: log.toplevels[n].destroyed,
                          f"{key} to dismiss the notice for {button!r}")
        commits = trace(xdesktop).toplevels[form.number].commits
        click("EXIT")
        # While Form1 waits for its frame's answer to go, it draws nothing:
        # a new frame would want an answer of its own, in handling as the
        # window goes. The button sends its own two drawings (pressed, then
        # released) just before it reports the click that closes the
        # window: the pointer moves on once both are out.
        hovered = False
        if held_answers and not windows_wait_for_frame_answers():
            print("note: with Qt 6.5 or later Form1 goes at once after EXIT: its drawing as it goes is not checked")
        elif held_answers:
            harness.wait_until(lambda: trace(xdesktop).toplevels[form.number].commits >= commits + 2
                               or program.poll() is not None, interval=0.02, what="EXIT drawn pressed and released")
            hovered = hover("Value 1")
        check_exit(checks, xdesktop, program, "exit status after a click on EXIT")
        if hovered:
            checks.equal("Form1's contents committed after EXIT, with the pointer over 'Value 1'",
                         trace(xdesktop).toplevels[form.number].commits_since_pointer_moved, 0)
        checks.equal("notices shown", [t.title for t in trace(xdesktop).toplevels if t.title == NOTICE_TITLE],
                     [NOTICE_TITLE] * len(NOTICES))


def run_xwayland(checks, binary):
    with harness.WestonDesktop(xwayland=True) as desktop:
        program = desktop.start(binary, {"QT_QPA_PLATFORM": "xcb"})
        window = desktop.wait_for_window("Form1", program)
        # An X window manager in the X screen places the window as designed.
        # Where openbox tells the frame after the map, the program fits the
        # window to it only then, and a frame that stays still a while
        # proves nothing on a busy machine: the frame as designed once it
        # comes, else, after the guard, what it is.
        with contextlib.suppress(TimeoutError):
            harness.wait_until(lambda: desktop.x.frame_extents(window) is not None
                               and desktop.x.frame_geometry(window) == FRAME, what="Form1 fitted to its frame")
        checks.equal("frame under rootful Xwayland", desktop.wait_until_settled(window), FRAME)
        # The clicks reach a program that has read the events of its start.
        desktop.x.round_trip(window)
        client = desktop.x.client_geometry(window)
        for (button, _), key in zip(NOTICES, ("Return", "Escape")):
            x, y, width, height = BUTTONS[button]
            desktop.x.click(client[0] + x + width // 2, client[1] + y + height // 2)
            notice = desktop.wait_for_window(NOTICE_TITLE, program)
            harness.wait_until(lambda n=notice: desktop.x.active_window() == n.id, what="the notice to get the focus")
            desktop.x.key(key)
            harness.wait_until(lambda: not desktop.x.find_windows(title=NOTICE_TITLE), what=f"{key} to dismiss the notice")
            checks.true(f"{button!r}: a notice, dismissed by {key}", program.poll() is None, "the program runs on")
        desktop.x.close_window(window)
        check_exit(checks, desktop, program, "exit status after the window manager's close")


def main():
    binary, mode = sys.argv[1:3]
    checks = Checks()
    if mode == "held-frame-answer":
        run_pointer(checks, binary, held_answers=sys.argv[3])
    elif mode == "exit-first":
        run_exit_first(checks, binary, held_answers=sys.argv[3])
    elif mode == "presses-then-exit":
        run_presses_then_exit(checks, binary, compositor=sys.argv[3])
    else:
        {"headless": run_headless, "pointer": run_pointer, "xwayland": run_xwayland}[mode](checks, binary)
    return checks.status(f"wayland {mode}")


if __name__ == "__main__":
    sys.exit(main())
