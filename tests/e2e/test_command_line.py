#!/usr/bin/python3
"""The command line stays with the program: the toolkit's own options
(another platform, a style sheet, a window geometry, right-to-left...) are
not taken, and the program looks and works as it does without them."""

import os

import harness
from cases import FORM_BOUNDS, SessionCase, fitted_frame
from harness import BUTTONS, TEXT


def relative(box, origin):
    return (box[0] - origin[0], box[1] - origin[1], box[2], box[3])


class ToolkitOptions(SessionCase):
    def test_the_program_ignores_the_toolkits_options(self):
        sheet = os.path.join(self.session.tmp, "style-sheet.qss")
        with open(sheet, "w") as stream:
            stream.write("QPushButton { min-width: 300px; min-height: 100px; }\n")
        table = {
            # Not on the X display at all, were it taken.
            "-platform": ["-platform", "offscreen"],
            "-display": ["-display", ":9999"],
            # Buttons, the form's place and size, its title and class.
            "-stylesheet": ["-stylesheet", sheet],
            "-qwindowgeometry": ["-qwindowgeometry", "10x10+0+0"],
            "-geometry": ["-geometry", "10x10+0+0"],
            "-qwindowtitle": ["-qwindowtitle", "Other"],
            "-title": ["-title", "Other"],
            "-name": ["-name", "other"],
            # The notice's layout.
            "-reverse": ["-reverse"],
            "-style": ["-style", "windows"],
        }
        as_designed = self.what_is_seen([])
        self.assertEqual(as_designed["frame"], FORM_BOUNDS)
        self.assertEqual(as_designed["buttons"], BUTTONS)
        for name, args in table.items():
            with self.subTest(name, args=args):
                self.assertEqual(self.what_is_seen(args), as_designed)

    def what_is_seen(self, args):
        """Form1 and its notice as the screen and a screen reader show them,
        after "Value 1", OK and EXIT; checks the program ended with status 0
        and said nothing."""
        running = self.launch(args=args)
        try:
            x, atspi, watcher = self.session.x, self.session.atspi, self.session.watcher
            frame = fitted_frame(x, running.window)
            client = x.client_geometry(running.window)
            seen = {
                "title": x.title(running.window),
                "class": x.wm_class(running.window),
                "frame": frame,
                "buttons": {caption: relative(box, client)
                            for caption, box in atspi.push_buttons(running.form).items()},
            }
            mark = watcher.mark()
            running.click("Value 1")
            record = running.expect_notice(mark, TEXT["Value 1"])
            notice = x.window(record.window)
            dialog = harness.wait_until(
                lambda: next((d for d in atspi.dialogs(running.app) if atspi.extents(d) == x.client_geometry(notice)),
                             None), what="the box's place as the toolkit sees it to match the screen")
            box = x.client_geometry(notice)
            seen["notice"] = {"size": box[2:],
                              "parts": sorted((atspi.role(part), atspi.name(part), relative(atspi.extents(part), box))
                                              for part in atspi.descendants(dialog))}
            running.dismiss(record)
            running.click("EXIT")
            self.assertEqual(running.exit_status(), 0)
            self.assertEqual(running.program.stderr(), "", "nothing on stderr")
            return seen
        finally:
            running.program.kill()
