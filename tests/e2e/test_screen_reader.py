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
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reader = harness.ScreenReader(cls.session)
        cls.reader.__enter__()
        cls.addClassCleanup(cls.reader.__exit__, None, None, None)

    def test_orca_says_each_notices_text_once_after_its_title(self):
        # By the keyboard, so that the focus stays where it is as a request
        # is raised; the second notice is shown by the kept box.
        reader, x, watcher = self.reader, self.session.x, self.session.watcher
        alert = f"alert {NOTICE_TITLE}."
        running = self.launch()
        reader.wait_until_said(lambda said: any(u.startswith("Value 1") for u in said),
                               what="Orca to present the focused Value 1")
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
