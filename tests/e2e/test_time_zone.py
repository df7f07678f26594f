"""A traveller's time zone change under a running Ostrel: the system's zone
(/etc/localtime, in a private mount namespace) moves to one where it is
already another day, and the card's date, the day whose rating it starts
from, the key its rating is stored under and the year view's today tile all
name that new day."""

import datetime
import json
import subprocess
import unittest

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, stop_group, wait_until
from test_panel import PAINT_TIMEOUT, close, record, today_outline

ZONEINFO = "/usr/share/zoneinfo"
# Far enough from a zone's midnight that neither date turns during the test.
MARGIN = datetime.timedelta(minutes=20)
# The two days' ratings, told apart by their tiers' colours.
BEFORE_RATING, AFTER_RATING, KEYED_RATING = 9.6, 3.0, 8.0
PERFECT = (0x82, 0xC8, 0xE5)
BAD = (0xD6, 0x8B, 0x83)
GREAT = (0xC2, 0xDC, 0x82)
NUMBER_BAND = (140, 75, 300, 140)  # around the card's big number (window pixels)
# The card's heading row, where its date is written (window pixels): the
# card starts 30 by 27 pixels into its window.
HEADING = (40, 30, 400, 62)
# A root shell that gives its command a private /etc whose localtime link
# can be changed later without touching the machine's: an overlay on a
# scratch tmpfs. $1 the scratch folder, $2 the first zone, then the command.
ZONED = ('mount -t tmpfs ostrel-zone "$1" && mkdir "$1/upper" "$1/work" && '
         'mount -t overlay ostrel-zone -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc && '
         'ln -sfn "$2" /etc/localtime && shift 2 && exec "$@"')


def zone_file(hours):
    # The Etc zones carry POSIX's sign: Etc/GMT-13 is 13 hours ahead of UTC.
    return f"{ZONEINFO}/Etc/GMT{-hours:+d}" if hours else f"{ZONEINFO}/Etc/GMT"


def zone_pair(now):
    """(hours, date) of a zone behind and of one ahead whose dates differ now
    and stay so for a while, within one month so that the year view shows
    both tiles at once; None in the few hours after a month begins."""
    def steady_date(hours):
        start, end = (now + datetime.timedelta(hours=hours) + d for d in (-MARGIN, MARGIN))
        return start.date() if start.date() == end.date() else None
    for behind in range(-12, 15):
        for ahead in range(14, behind, -1):
            a, b = steady_date(behind), steady_date(ahead)
            if a and b and a != b and (a.year, a.month) == (b.year, b.month):
                return (behind, a.isoformat()), (ahead, b.isoformat())
    return None


def can_mount_privately(folder):
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t",
                            "tmpfs", "ostrel-probe", str(folder)], capture_output=True)
    return probe.returncode == 0


class TimeZoneTest(DesktopTest):
    def setUp(self):
        super().setUp()
        scratch = self.desktop.root / "zone"
        scratch.mkdir()
        if not can_mount_privately(scratch):
            self.skipTest("changing the zone under Ostrel needs a private mount namespace (root)")
        pair = zone_pair(datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None))
        if pair is None:
            self.skipTest("no two zones of one month have different dates at this hour")
        (self.behind, self.before), (self.ahead, self.after) = pair
        self.scratch = scratch
        self.data = self.desktop.root / "data"
        self.data.mkdir()
        days = {self.before: record(rating=BEFORE_RATING), self.after: record(rating=AFTER_RATING)}
        (self.data / "days.json").write_text(json.dumps(days, separators=(",", ":")))

    def launch_in_zone(self, hours, label):
        # The system's zone only: TZ would pin both the C library and the pages.
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", ZONED, "sh",
                  str(self.scratch), zone_file(hours)]
        return self.launch_ready(data=self.data, env={"TZ": None}, label=label, prefix=prefix)

    def move_zone(self, app, hours):
        subprocess.run(["nsenter", "--target", str(app.pid), "--mount", "ln", "-sfn",
                        zone_file(hours), "/etc/localtime"], check=True)

    def open_card(self, colour, label):
        """The card, once it shows a rating of that colour; its heading row."""
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        left, top, right, bottom = NUMBER_BAND

        def showing():
            image = self.desktop.window_image(card, label)
            number = [image.getpixel((x, y)) for x in range(left, right, 2)
                      for y in range(top, bottom, 2)]
            return image if sum(1 for p in number if close(p, colour, 10)) > 50 else None
        wait_until(showing, PAINT_TIMEOUT, f"the card to start from the rating coloured {colour}")
        # The card arrives moving; its heading must stand still first.
        seen = []

        def heading_still():
            seen.append(self.desktop.window_image(card, label).crop(HEADING).tobytes())
            return len(seen) > 1 and seen[-1] == seen[-2]
        wait_until(heading_still, PAINT_TIMEOUT, "the card's heading to stand still")
        return seen[-1]

    def close_card(self):
        self.desktop.key("Escape")
        self.wait_hidden(LOG_TITLE)

    def today_tile_colour(self, window, label):
        """The colour inside the tile that carries today's outline."""
        seen = []

        def outline_still():
            seen.append(today_outline(self.desktop.window_image(window, label)))
            return seen[-1] if len(seen) > 1 and seen[-1] and seen[-1] == seen[-2] else None
        left, right, top = wait_until(outline_still, PAINT_TIMEOUT, "today's outline, still")
        image = self.desktop.window_image(window, label)
        return image.getpixel((left + 6, top + 6))

    def test_card_rating_and_year_view_follow_a_new_zone(self):
        app = self.launch_in_zone(self.behind, "ostrel")
        heading_before = self.open_card(PERFECT, "card-before")
        self.close_card()

        self.move_zone(app, self.ahead)
        # The new day's card starts from the new day's rating and is stored under
        # the new day's key; the old day keeps its own.
        self.open_card(BAD, "card-after")
        self.desktop.key("8")

        def stored():
            days = app.days()
            return days if days.get(self.after, {}).get("rating") == KEYED_RATING else None
        days = wait_until(stored, 10, f"the rating under {self.after}")
        self.assertEqual(days[self.before]["rating"], BEFORE_RATING)
        self.wait_hidden(LOG_TITLE)

        heading_after = self.open_card(GREAT, "card-again")
        self.close_card()
        self.assertTrue(heading_after != heading_before, "the card's date moved on")

        self.launch(label="second").wait_exit(20)
        window = self.wait_shown(MAIN_TITLE)
        self.assertTrue(close(self.today_tile_colour(window, "year"), GREAT, 12),
                        "the year view's today is the new day, rated 8.0")
        self.assertTrue(app.running(), app.stderr())

        # An Ostrel started in the new zone writes the same date on its card.
        stop_group(app.process)
        fresh = self.launch_in_zone(self.ahead, "fresh")
        self.assertTrue(self.open_card(GREAT, "card-fresh") == heading_after,
                        "the card's date is the new zone's")
        self.assertTrue(fresh.running(), fresh.stderr())


if __name__ == "__main__":
    unittest.main()
