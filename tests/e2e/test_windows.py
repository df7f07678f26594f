"""The card and the main window as a user handles them with keys, the pointer
and the tray."""

import time
import unittest

from harness import LOG_TITLE, DesktopTest

ROUNDS = 5
SCRIPT_SETTLE = 0.5  # the page's script runs a moment after its first paint


class CardKeysTest(DesktopTest):
    def test_escape_puts_the_card_away_every_time(self):
        self.launch_ready()
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                self.desktop.press_shortcut()
                card = self.wait_shown(LOG_TITLE)
                if round_ == 0:
                    # Keys pressed before the page has loaded reach nobody.
                    self.wait_painted(card, "escape-first")
                    time.sleep(SCRIPT_SETTLE)
                self.desktop.activate(card)
                self.desktop.key("Escape")
                self.wait_hidden(LOG_TITLE, timeout=5)


if __name__ == "__main__":
    unittest.main()
