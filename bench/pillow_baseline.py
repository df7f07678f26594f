"""What a user would otherwise reach for: Pillow reducing a BGRX screen buffer
to 640 pixels across and saving it as a quality-72 4:4:4 JPEG in memory.

Arguments: triples of raw-buffer path, width, height, then the reduced height
of each. Prints one line per buffer, "WIDTHxHEIGHT MEDIAN_MS": the median processor
time of one run in this process, timed here so that starting Python is not counted.
"""

import io
import statistics
import sys
import time

from PIL import Image

SHOT_WIDTH = 640
MIN_RUNS = 5
MIN_SECONDS = 1.0
WARM_UP_RUNS = 2

try:
    BILINEAR = Image.Resampling.BILINEAR
except AttributeError:
    BILINEAR = Image.BILINEAR


def snapshot(data, width, height, reduced_height):
    picture = Image.frombuffer("RGB", (width, height), data, "raw", "BGRX", 0, 1)
    reduced = picture.resize((SHOT_WIDTH, reduced_height), BILINEAR)
    out = io.BytesIO()
    reduced.save(out, format="JPEG", quality=72, subsampling=0)
    return out.getvalue()


def median_ms(data, width, height, reduced_height):
    for _ in range(WARM_UP_RUNS):
        snapshot(data, width, height, reduced_height)
    times = []
    while len(times) < MIN_RUNS or sum(times) < MIN_SECONDS:
        start = time.process_time()
        snapshot(data, width, height, reduced_height)
        times.append(time.process_time() - start)
    return statistics.median(times) * 1000.0


def main(args):
    if len(args) % 4 != 0:
        sys.exit("expected path, width, height, reduced height for every buffer")
    for i in range(0, len(args), 4):
        path, width, height, reduced_height = args[i], int(args[i + 1]), int(args[i + 2]), int(args[i + 3])
        with open(path, "rb") as f:
            data = f.read()
        print(f"{width}x{height} {median_ms(data, width, height, reduced_height):.3f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
