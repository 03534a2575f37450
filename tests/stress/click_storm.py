#!/usr/bin/python3
"""A storm of 1,000 clicks alternating 'Value 1' and 'Value 2', with every
notice dismissed by a click on its OK button as soon as its text has been
read (through AT-SPI). Each notice must answer a request that a click raised:
its text names a button clicked after the previous notice of that text was
dismissed. One notice at a time; afterwards the main window still reacts,
and EXIT ends the program with status 0.

All input is the pointer's, from one connection: the window manager may
hold pointer events back for a moment (it grabs the button to raise and
focus), but never reorders them, so the program sees the clicks in the order
they were sent and each notice can be checked against them."""

import contextlib
import os
import sys
import time

from Xlib import error as xerror

# tests/: the harness package (and stresslib, which uses it).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
import stresslib  # noqa: E402
from harness import TEXT  # noqa: E402
from stresslib import Failure, bound, button_point, describe  # noqa: E402

CLICKS = 1000
# Clicks are paced so that they land before, during and after notices alike;
# pacing only, nothing waits on it.
PACE = 0.003
# An OK click can be lost to the window manager (it takes a click followed
# at once by another press as its own); after this long, click OK again.
RETRY_OK = 0.1
CAPTION = {text: caption for caption, text in TEXT.items()}


class Driver:
    """Sends every click, and reads and dismisses the notices as they come."""

    def __init__(self, session, running, window):
        self.session, self.running, self.window = session, running, window
        self.x, self.watcher, self.atspi = session.x, session.watcher, session.atspi
        self.app = self.atspi.application(running.pid)
        self.points = {caption: button_point(self.x, window, caption) for caption in stresslib.BUTTONS}
        self.cursor = self.watcher.mark()
        self.clicks = []  # (caption, sent)
        self.seen = []  # (record, text, first OK click sent)
        self.ok_retries = 0
        self.ok_offset = None
        self.unread = 0

    def click(self, caption):
        self.clicks.append((caption, time.monotonic()))
        self.x.click(*self.points[caption])

    def read(self, record):
        """The notice's text, from AT-SPI; None if it went before it could be
        read (an OK click held back by the window manager can reach the next
        notice). The first notice also tells where OK sits in a notice."""
        atspi = self.atspi

        def showing_dialog():
            if self.gone(record):
                return ("gone",)
            dialogs = [d for d in atspi.dialogs(self.app)
                       if atspi.states(d).contains(atspi.pyatspi.STATE_SHOWING)]
            if len(dialogs) != 1:
                return None
            labels, buttons = atspi.notice_content(dialogs[0])
            if not labels or not buttons:
                return None
            ok = None
            if self.ok_offset is None:
                ok = [atspi.extents(c) for c in atspi.descendants(dialogs[0]) if atspi.role(c) == "push button"]
            return labels, buttons, ok

        found = harness.wait_until(showing_dialog, what="the notice on the accessibility bus")
        if found == ("gone",):
            return None
        labels, buttons, ok = found
        if buttons != ["OK"] or len(labels) != 1 or labels[0] not in CAPTION:
            raise Failure(f"notice {len(self.seen)}: labels {labels}, buttons {buttons}")
        if self.ok_offset is None:
            box_x, box_y, _, _ = self.x.client_geometry(self.x.window(record.window))
            x, y, width, height = ok[0]
            self.ok_offset = (x + width // 2 - box_x, y + height // 2 - box_y)
        return labels[0]

    def gone(self, record):
        return any(r.kind == "unmap" and r.window == record.window for r in self.watcher.records(record.seq))

    def click_ok(self, record):
        box_x, box_y, _, _ = self.x.client_geometry(self.x.window(record.window))
        self.x.click(box_x + self.ok_offset[0], box_y + self.ok_offset[1])

    def step(self, blocked_clicks=()):
        """Handles a notice that has come, if one has: clicks the main window
        under it (`blocked_clicks`, which must do nothing), reads it, and
        clicks its OK until it goes. Returns whether there was one."""
        record = next((r for r in self.watcher.records(self.cursor) if r.kind == "map" and r.is_notice), None)
        if record is None:
            return False
        for caption in blocked_clicks:
            self.click(caption)
        text = self.read(record)
        self.cursor = record.seq + 1
        if text is None:
            self.unread += 1
            self.seen.append((record, None, None))
            return True
        sent = time.monotonic()
        deadline = sent + harness.TIMEOUT
        while True:
            with contextlib.suppress(xerror.BadWindow):
                self.click_ok(record)
            # Nothing else is clicked meanwhile: a click followed at once by
            # another press is what the window manager may swallow.
            with contextlib.suppress(TimeoutError):
                self.watcher.wait_for_unmap(record.window, after=record.seq, timeout=RETRY_OK)
                break
            if time.monotonic() > deadline:
                raise Failure(f"notice {len(self.seen)} ({text}) did not go with OK")
            if not self.x.viewable(self.x.window(record.window)):
                self.watcher.wait_for_unmap(record.window, after=record.seq)
                break
            self.ok_retries += 1
        self.seen.append((record, text, sent))
        return True

    def settle(self, timeout):
        """Dismisses notices until none has come for `timeout`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.step():
                deadline = time.monotonic() + timeout
            time.sleep(0.002)

    def wait_notice(self, timeout):
        """Waits for the next notice, dismisses it, and returns its text."""
        count = len(self.seen)
        harness.wait_until(lambda: self.step() or len(self.seen) > count, timeout, 0.002,
                           "a notice")
        return self.seen[-1][1]


def check_consistent(seen, clicks):
    """Each notice needs a click on its button sent after the previous notice
    of the same text was dismissed (a click before that reached the program
    while that notice was up, or merged with its request), before it showed,
    and not while any notice was up: a click sent after a notice had mapped
    and before its OK click reaches the program while it is modal."""
    under_notice = [(record.when, dismissed) for record, text, dismissed in seen if text is not None]
    taken = [(caption, sent) for caption, sent in clicks
             if not any(mapped < sent < dismissed for mapped, dismissed in under_notice)]
    last_dismissal = {"Read.": float("-inf"), "Write.": float("-inf")}
    for number, (record, text, dismissed) in enumerate(seen):
        if text is None:
            continue  # Not read: it proves nothing either way.
        caption = CAPTION[text]
        if not any(c == caption and last_dismissal[text] < sent < record.when for c, sent in taken):
            earlier = [round(sent, 4) for c, sent in clicks if c == caption and sent < record.when][-3:]
            raise Failure(f"notice {number} ({text}) answers no click on {caption!r}:\n"
                          f"  the previous {text!r} was dismissed at {last_dismissal[text]:.4f}, this one mapped"
                          f" at {record.when:.4f}; the last clicks on {caption!r} before it: {earlier}\n"
                          f"  notices (mapped, text, dismissed): "
                          f"{[(round(r.when, 4), t, d and round(d, 4)) for r, t, d in seen[max(0, number - 4):number + 1]]}")
        last_dismissal[text] = dismissed


def check_one_at_a_time(records):
    up = set()
    for record in records:
        if not record.is_notice:
            continue
        if record.kind == "map":
            if up:
                raise Failure(f"two notices at once: {describe(records)}")
            up.add(record.window)
        else:
            up.discard(record.window)


def check(program):
    with harness.Session(window_manager="openbox", accessibility=True) as session:
        watcher = session.watcher
        running, window = stresslib.start_main_window(session, program)
        start = watcher.mark()
        driver = Driver(session, running, window)
        began = time.monotonic()
        captions = ["Value 1" if i % 2 == 0 else "Value 2" for i in range(CLICKS)]
        while captions:
            driver.click(captions.pop(0))
            # Two of the storm's clicks go to the main window under each notice.
            driver.step(blocked_clicks=[captions.pop(0) for _ in range(min(2, len(captions)))])
            time.sleep(PACE)
        storm_time = time.monotonic() - began
        # Requests left pending by the last clicks come within milliseconds.
        driver.settle(bound(0.5))
        storm = list(driver.seen)

        # The main window still answers: 'Value 1' then 'Value 2' bring their
        # notices. A request the storm left pending may still be served first
        # on a slow machine, and a click while its notice is up is refused:
        # then the button is clicked again. Every notice is checked against
        # the clicks below.
        for caption in ("Value 1", "Value 2"):
            texts = []
            while len(texts) < 3 and TEXT[caption] not in texts:
                driver.click(caption)
                texts.append(driver.wait_notice(harness.TIMEOUT))
            if texts[-1] != TEXT[caption]:
                raise Failure(f"after the storm, clicks on {caption!r} brought {texts}")
            driver.settle(bound(0.5))

        mark = watcher.mark()
        driver.click("EXIT")
        closed = watcher.wait_for_unmap(window.id, after=mark)
        try:
            status = running.wait(harness.TIMEOUT)
        except TimeoutError:
            raise Failure(f"still running {harness.TIMEOUT:.1f} s after Form1 closed") from None
        if status != 0:
            raise Failure(f"exit status {status}; stderr:\n{running.stderr()}")
        late = [r for r in watcher.records(closed.seq + 1) if r.kind == "map" and r.is_notice]
        if late:
            raise Failure(f"a notice appeared after Form1 closed: {describe(watcher.records(closed.seq))}")

        check_one_at_a_time(watcher.records(start))
        check_consistent(driver.seen, driver.clicks)
        texts = [text for _, text, _ in storm if text is not None]
        for text in ("Read.", "Write."):
            if text not in texts:
                raise Failure(f"{CLICKS} alternating clicks brought no {text!r} notice: {texts}")
        switches = sum(1 for a, b in zip(texts, texts[1:]) if a != b)
        print(f"{CLICKS} clicks in {storm_time:.1f} s: {len(storm)} notices ({texts.count('Read.')} Read.,"
              f" {texts.count('Write.')} Write., {switches} changes of text), each read through AT-SPI and"
              f" dismissed with OK ({driver.ok_retries} OK clicks repeated, {driver.unread} notices gone"
              f" before they could be read)")


if __name__ == "__main__":
    stresslib.main("click_storm", check)
