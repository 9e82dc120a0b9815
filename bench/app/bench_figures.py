"""What run_app_bench.py reads out of the program: its paint statistics on
stderr (KORVEL_PAINT_STATS=1) and libav's reports of damaged decodes in a
GStreamer debug log.

The program's stderr lines read here:

  paint_stats t=<s> frames=<n0>,...,<n15> delay_p50_ms=<x> delay_p99_ms=<y> delay_max_ms=<z>
      once a second: frames painted by each tile in that second, and the delay
      from a frame's arrival in the program to its paint over the frames
      painted in that second (all tiles together)
  stream_switch tile=<i> to=<main|second> ms=<x>
      a tile's picture changed stream; ms from the request to the first
      picture of the new stream painted
  painted_frames=<N> seconds=<S>
      at exit, frames painted by all tiles together

A program that does not write one of them (an older build) is not an error:
the figures it would give are then missing.
"""
import collections
import re
import threading
import time

# libav's own words for a picture it could not decode whole (with
# GST_DEBUG=libav:5 they reach the GStreamer log).
DAMAGE_WORDS = ("Frame num gap", "error while decoding", "concealing", "reference picture missing",
                "decode_slice_header error", "co located POCs unavailable", "number of reference frames",
                "missing picture", "Invalid NAL")
# A GStreamer debug line starts with the time since gst_init: 0:00:12.345678901
_GST_TIME = re.compile(rb"^\s*(\d+):(\d\d):(\d\d(?:\.\d+)?)\s")


class LineReader(threading.Thread):
    """Reads a process's text stream as it comes, each line with the
    monotonic time it arrived, so that a line can be placed in the
    benchmark's own timeline (warm-up, measure, full screen)."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = []  # (monotonic seconds, text)
        self.cond = threading.Condition()

    def run(self):
        for line in self.stream:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cond.notify_all()

    def count(self):
        with self.cond:
            return len(self.lines)

    def between(self, start, end):
        with self.cond:
            return [text for at, text in self.lines if start <= at <= end]

    def all_text(self):
        with self.cond:
            return [text for _, text in self.lines]

    def wait_for(self, wanted, since, timeout):
        """The first (time, text) from line number `since` on that
        wanted(text) accepts, waiting up to `timeout` seconds; None if none."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, text in self.lines[since:]:
                    if wanted(text):
                        return at, text
                since = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def _fields(text):
    kv = {}
    for token in text.split()[1:]:
        key, sep, value = token.partition("=")
        if sep:
            kv[key] = value
    return kv


def _number(kv, key):
    try:
        return float(kv[key])
    except (KeyError, ValueError):
        return None


def parse_paint_stats(text):
    """{'t', 'frames' (list per tile), 'p50', 'p99', 'max'} or None."""
    if not text.startswith("paint_stats "):
        return None
    kv = _fields(text)
    try:
        return {"t": float(kv["t"]), "frames": [int(n) for n in kv["frames"].split(",")],
                "p50": _number(kv, "delay_p50_ms"), "p99": _number(kv, "delay_p99_ms"),
                "max": _number(kv, "delay_max_ms")}
    except (KeyError, ValueError):
        return None


def parse_stream_switch(text):
    """(tile, to, ms) or None."""
    if not text.startswith("stream_switch "):
        return None
    kv = _fields(text)
    try:
        return int(kv["tile"]), kv.get("to", "?"), float(kv["ms"])
    except (KeyError, ValueError):
        return None


def parse_painted_frames(text):
    """(frames, seconds) of the exit line, or None."""
    if not text.startswith("painted_frames="):
        return None
    kv = _fields("x " + text)
    try:
        return int(kv["painted_frames"]), float(kv["seconds"])
    except (KeyError, ValueError):
        return None


def percentile(values, p):
    """Nearest-rank percentile (p in 0..100) of a non-empty list."""
    ordered = sorted(values)
    rank = max(1, min(len(ordered), int(-(-p * len(ordered) // 100))))
    return ordered[rank - 1]


def tile_frames(line, tile):
    frames = line["frames"]
    return frames[tile] if tile < len(frames) else 0


def running_figures(lines, tiles):
    """Figures of the wall from paint_stats lines of whole measured seconds
    (after the warm-up), for tiles 0..tiles-1, or None without lines:

      min_fps, min_tile   the lowest per-tile mean of frames painted a second
      mean_fps            the mean of the per-tile means
      min_1s, min_1s_tile the fewest frames any tile painted in any one second
      empty_seconds       tile-seconds with no frame painted at all
      delay_p99           99th percentile, over the seconds, of each second's
                          delay_p99_ms (itself over all tiles' frames of that second)
      delay_max           the largest delay_max_ms of any second
      seconds             how many seconds the lines cover
    """
    if not lines or tiles <= 0:
        return None
    fps = [sum(tile_frames(l, i) for l in lines) / len(lines) for i in range(tiles)]
    min_tile = min(range(tiles), key=lambda i: fps[i])
    min_1s, min_1s_tile = min((tile_frames(l, i), i) for l in lines for i in range(tiles))
    p99s = [l["p99"] for l in lines if l["p99"] is not None]
    maxes = [l["max"] for l in lines if l["max"] is not None]
    return {"min_fps": fps[min_tile], "min_tile": min_tile, "mean_fps": sum(fps) / tiles,
            "min_1s": min_1s, "min_1s_tile": min_1s_tile,
            "empty_seconds": sum(1 for l in lines for i in range(tiles) if tile_frames(l, i) == 0),
            "delay_p99": percentile(p99s, 99) if p99s else None,
            "delay_max": max(maxes) if maxes else None, "seconds": len(lines)}


def whole_run_fps(lines, tiles):
    """Frames painted a second per tile over the whole run (every
    paint_stats line from the start), or None without lines."""
    if not lines:
        return None
    seconds = max(lines[-1]["t"], float(len(lines)))
    return [sum(tile_frames(l, i) for l in lines) / seconds for i in range(tiles)]


def count_damaged_decodes(path, start_s, end_s):
    """libav's damaged-decode reports in a GStreamer debug log whose own
    time (since the program's gst_init) lies within [start_s, end_s]:
    (total, Counter by word). Read as bytes: the log is not all UTF-8."""
    words = [w.encode() for w in DAMAGE_WORDS]
    counts = collections.Counter()
    with open(path, "rb") as f:
        for raw in f:
            word = next((w for w in words if w in raw), None)
            if word is None:
                continue
            m = _GST_TIME.match(raw)
            if not m:
                continue
            at = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
            if start_s <= at <= end_s:
                counts[word.decode()] += 1
    return sum(counts.values()), counts
