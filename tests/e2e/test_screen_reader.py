#!/usr/bin/python3
"""What a screen reader says of the notices: Orca itself, with its speech
off, read from its debug log."""

import harness
from cases import SessionCase
from harness import MAIN_TITLE, NOTICE_TITLE, TEXT


def presentations(said, alert):
    """What Orca said after each time it named the alert, up to the next."""
    starts = [i for i, utterance in enumerate(said) if utterance == alert]
    return [said[a + 1:b] for a, b in zip(starts, starts[1:] + [len(said)])]


class Orca(SessionCase):
    def setUp(self):
        # An Orca for each test: Orca 48 mixes up what it knew of an ended
        # program with a new one of the same name (it may present the new
        # window alone, without its focused button, or an old notice's text).
        self.reader = harness.ScreenReader(self.session)
        self.reader.__enter__()
        self.addCleanup(self.reader.__exit__, None, None, None)

    def launch_presented(self):
        """The program started, once Orca has presented its focused Value 1."""
        running = self.launch()
        self.reader.wait_until_said(lambda said: any(u.startswith("Value 1") for u in said),
                                    what="Orca to present the focused Value 1")
        return running

    def test_orca_says_each_notices_text_once_after_its_title(self):
        # By the keyboard, so that the focus stays where it is as a request
        # is raised; the second notice is shown by the kept box.
        reader, x, watcher = self.reader, self.session.x, self.session.watcher
        alert = f"alert {NOTICE_TITLE}."
        running = self.launch_presented()
        for caption, keys in (("Value 1", ()), ("Value 2", ("Tab",))):
            with self.subTest(caption):
                if keys:
                    start = len(reader.spoken())
                    for key in keys:
                        x.key(key)
                    reader.wait_until_said(lambda said: any(u.startswith(caption) for u in said[start:]),
                                           what=f"Orca to present the focused {caption}")
                start = len(reader.spoken())
                mark = watcher.mark()
                x.key("space")
                record = running.wait_notice(mark)
                # The alert named, and what Orca said after it.
                reader.wait_until_said(lambda said: alert in said[start:-1], what=f"Orca to present {alert!r}")
                answered = len(reader.spoken())
                running.dismiss(record, "Return")
                # Form1 back: all the notice's events are behind it.
                said = reader.wait_until_said(
                    lambda said: next((said[start:i] for i in range(answered, len(said))
                                       if said[i].startswith(MAIN_TITLE)), None),
                    what=f"Orca to present {MAIN_TITLE} again")
                shown = presentations(said, alert)
                self.assertTrue(shown, said)
                for after in shown:
                    self.assertEqual(after[:1], [TEXT[caption]], f"after {alert!r}, Orca said: {said}")
                    self.assertNotIn(TEXT[caption], after[1:], f"the text once: {said}")

    def test_orca_says_both_notices_of_a_hand_over(self):
        # "Value 1" and "Value 2" pressed together, as switch access and
        # voice control press them (AT-SPI's Press on each, queued while the
        # program is stopped): the worker finds both requests up, and the
        # kept box is shown again for "Write." as "Read." is dismissed,
        # before the X focus has gone anywhere else. (Two clicks queued so
        # are one to Qt, see X11.queue_click; and Qt hands each key to Orca
        # before acting on it, so that a later key may meet the notice.)
        reader, watcher, atspi = self.reader, self.session.watcher, self.session.atspi
        alert = f"alert {NOTICE_TITLE}."
        running = self.launch_presented()
        # Asked first: a stopped program answers nothing on the accessibility bus.
        buttons = {atspi.name(c): c for c in atspi.descendants(running.form) if atspi.role(c) == "push button"}
        presses = [atspi.action(buttons[caption]) for caption in ("Value 1", "Value 2")]
        start = len(reader.spoken())
        mark = watcher.mark()
        with harness.frozen(running.program):
            atspi.send(*presses)
        for caption in ("Value 1", "Value 2"):
            record = running.wait_notice(mark)
            self.assertEqual(running.notice_content()[0], [TEXT[caption]])
            # Heard before it is dismissed, as a person would hear it.
            reader.wait_until_said(lambda said: TEXT[caption] in said[start:],
                                   what=f"Orca to say {TEXT[caption]!r}")
            answered = len(reader.spoken())
            running.dismiss(record, "Return")
            mark = record.seq + 1
        said = reader.wait_until_said(
            lambda said: next((said[start:i] for i in range(answered, len(said))
                               if said[i].startswith(MAIN_TITLE)), None),
            what=f"Orca to present {MAIN_TITLE} again")
        self.assertEqual([after[:1] for after in presentations(said, alert)],
                         [[TEXT["Value 1"]], [TEXT["Value 2"]]], f"after each {alert!r}, Orca said: {said}")
