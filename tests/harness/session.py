"""The end-to-end tests' desktop: a 1024x768 Xvfb with the window watcher,
openbox and the accessibility buses on request, and the program under test
started with AT-SPI on when the session reads it."""

from .desktop import XDesktop
from .processes import wait_until
from .program import MAIN_TITLE


class Session(XDesktop):
    """Xvfb [+ a window manager, openbox unless named] [+ D-Bus session bus +
    AT-SPI bus], watched. Use as a context manager."""

    prefix = "rw-e2e-"

    def __init__(self, window_manager="openbox", accessibility=False, screens=1, config=None):
        super().__init__(screen="1024x768", window_manager=window_manager, accessibility=accessibility,
                         watch=True, screens=screens, config=config)

    def program_environment(self):
        environment = self.environment()
        if self.accessibility:
            # Qt finds the accessibility bus through the session bus. (Qt 6.4
            # ignores a bus given in AT_SPI_BUS_ADDRESS: it connects but never
            # registers, so that variable is left out on purpose.)
            environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return environment

    def start_main_window(self, binary, **kwargs):
        """Starts the program and waits until Form1 is viewable (and focused,
        under a window manager). Returns (program, Form1's X window)."""
        mark = self.watcher.mark()
        program = self.start(binary, **kwargs)
        record = self.watcher.wait_for_map(title=MAIN_TITLE, after=mark, program=program)
        window = self.x.window(record.window)
        wait_until(lambda: self.x.viewable(window), what="Form1 to become viewable")
        if self.window_manager:
            wait_until(lambda: self.x.has_focus(window), what="Form1 to get the focus")
        return program, window
