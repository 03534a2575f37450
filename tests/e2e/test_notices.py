#!/usr/bin/python3
"""The notices the worker shows for "Value 1" and "Value 2"."""


import harness
from cases import SessionCase, centre, overlaps
from harness import TEXT


class Notices(SessionCase):
    def test_each_value_button_shows_its_notice_once(self):
        # Caption, the key or button that dismisses the notice.
        # Later notices follow each way of dismissing one.
        table = [("Value 1", "OK"), ("Value 2", "OK"), ("Value 1", "Return"),
                 ("Value 2", "window manager"), ("Value 2", "space"), ("Value 1", "Escape")]
        running = self.launch()
        watcher = self.session.watcher
        for caption, dismiss in table:
            with self.subTest(caption=caption, dismissed_by=dismiss):
                mark = watcher.mark()
                running.click(caption)
                record = running.expect_notice(mark, TEXT[caption])
                running.dismiss(record, dismiss)
                after = watcher.mark()
                # The flag went down with the notice: none comes back by itself.
                running.expect_quiet(after)
        self.assertTrue(running.program.running())

    def test_the_buttons_get_no_windows_of_their_own_from_a_notice(self):
        # The buttons are drawn by the main window. Given X windows of their
        # own (Qt does that to a widget's siblings when it is made native),
        # each costs its own round trips, exposures and paints.
        running = self.launch()
        self.assertEqual(self.session.x.child_windows(running.window), [])
        for caption in ("Value 1", "Value 2"):
            with self.subTest(caption=caption):
                mark = self.session.watcher.mark()
                running.click(caption)
                record = running.expect_notice(mark, TEXT[caption])
                self.assertEqual(self.session.x.child_windows(running.window), [])
                running.dismiss(record)

    def send_batch(self, running, steps):
        """Sends a batch while the program is stopped, so that all of it has
        reached the program before it can act on any: a caption is a mouse
        click on that button, "again" a click where the pointer is, any other
        step a key. (Qt keeps the order of a batch only when it is keys alone
        or one click repeated: see X11.queue_click.)"""
        x = self.session.x
        # Asked first: a stopped program answers nothing on the accessibility bus.
        points = {step: centre(running.button_box(step)) for step in steps if step in TEXT or step == "EXIT"}
        with harness.frozen(running.program):
            for step in steps:
                if step in points:
                    x.queue_click(*points[step])
                elif step == "again":
                    x.queue_click()
                else:
                    x.queue_key(step)
            x.flush()
            # The window manager's click-to-focus grab has let the clicks through.
            x.pointer_let_go()

    def test_both_requests_raised_at_once_show_read_then_write(self):
        # One batch: both clicks reach the program before the worker can
        # show anything, so both requests are pending at once. Focus starts
        # on Value 1.
        running = self.launch()
        watcher = self.session.watcher
        mark = watcher.mark()
        self.send_batch(running, ["space", "Tab", "space"])
        read = running.expect_notice(mark, "Read.")
        running.dismiss(read)
        # Nobody asks again: the write request was waiting.
        write = running.expect_notice(read.seq + 1, "Write.")
        running.dismiss(write)
        running.expect_quiet(watcher.mark())
        self.assertEqual([r.window for r in watcher.notices(mark)], [read.window, write.window])

    def test_value_1_twice_back_to_back_shows_one_notice(self):
        batches = {
            "keyboard": ["space", "space"],
            "mouse (a double click)": ["Value 1", "again"],
        }
        for name, steps in batches.items():
            with self.subTest(name):
                running = self.launch()
                watcher = self.session.watcher
                mark = watcher.mark()
                self.send_batch(running, steps)
                read = running.expect_notice(mark, "Read.")
                running.dismiss(read)
                # A second read request would be served before a write one:
                # the next notice being "Write." shows there was none.
                after = watcher.mark()
                running.click("Value 2")
                write = running.expect_notice(after, "Write.")
                running.dismiss(write)
                self.assertEqual(len(watcher.notices(mark)), 2)

    def test_main_window_takes_no_click_and_no_close_while_a_notice_is_up(self):
        running = self.launch()
        watcher, x = self.session.watcher, self.session.x
        exit_box = running.button_box("EXIT")
        mark = watcher.mark()
        running.click("Value 1")
        read = running.expect_notice(mark, "Read.")
        notice_frame = x.frame_geometry(x.window(read.window))
        self.assertFalse(overlaps(exit_box, notice_frame), "the notice leaves EXIT uncovered, to be clicked")

        x.click(*centre(exit_box))
        x.close_window(running.window)
        # Still up after both: then dismissed, and the program carries on.
        self.assertTrue(x.viewable(x.window(read.window)))
        running.dismiss(read)
        after = watcher.mark()
        running.click("Value 2")
        write = running.expect_notice(after, "Write.")
        # Input is handled in order: had the EXIT click or the close been kept
        # for later, Form1 would be gone by now.
        self.assertTrue(x.viewable(running.window), "Form1 is still up")
        self.assertTrue(running.program.running(), f"status {running.program.popen.returncode}")
        running.dismiss(write)

        exit_mark = watcher.mark()
        running.click("EXIT")
        self.assertEqual(running.exit_status(), 0)
        self.assertEqual(watcher.notices(exit_mark), [])

    def test_after_a_click_on_the_blocked_window_the_keys_still_dismiss_the_notice(self):
        # Someone clicks the main window while "Read." is up, then reaches
        # for the keyboard: the keys must go to the notice, not to the
        # blocked window. (openbox itself gives the keyboard to the modal
        # notice.)
        running = self.launch()
        watcher, x = self.session.watcher, self.session.x

        def click_blocked(read):
            # Off the buttons: a slow program may take a click and a key
            # that follows it in one batch, and the toolkit handles the key
            # first; a click on a button would then be a request after the
            # dismissal, rightly served.
            left, top, _, _ = x.client_geometry(running.window)
            x.click(left + 60, top + 120)
            # The click has been handled once the window manager has
            # settled the focus; wherever it put it, it must end on the notice.
            watcher.barrier(x)
            harness.wait_until(lambda: x.has_focus(x.window(read.window)),
                               what=f"the keyboard back on the notice (focus on 0x{x.active_window() or 0:x})")

        keys_still_dismiss_the_notice(self, running, click_blocked)


def keys_still_dismiss_the_notice(case, running, turn_to_blocked):
    """For each key that dismisses a notice: "Value 1", then
    turn_to_blocked(notice record) clicks, activates or focuses the blocked
    main window and returns once the keyboard is back on the notice (and a
    watcher mark after which the notice's unmap is its dismissal, where it
    took the notice off the screen itself); the key must then dismiss the
    notice, and what was done to the blocked window must have asked for
    nothing."""
    watcher, x = case.session.watcher, case.session.x
    for key in ("Return", "space", "Escape"):
        with case.subTest(key=key):
            mark = watcher.mark()
            running.click("Value 1")
            read = running.expect_notice(mark, "Read.") if running.app else running.wait_notice(mark)
            since = turn_to_blocked(read)
            x.key(key)
            watcher.wait_for_unmap(read.window, after=read.seq if since is None else since)
            running.expect_quiet(watcher.mark())
