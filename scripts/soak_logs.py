"""The message server's journal of a soak run, collected as it goes: the
server keeps each connection's log in memory (and only the newest closed
connections), so it is read every few seconds and before every stop of the
server. Standard library only."""

import datetime
import re
import urllib.error

TIME_RE = re.compile(r"(\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?")


def parse_time(text):
    """Seconds since the epoch of "dd.mm.yyyy hh:mm:ss[.mmm]" in local time,
    or None."""
    m = TIME_RE.search(text or "")
    if not m:
        return None
    d, mo, y, h, mi, s, ms = m.groups()
    t = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s))
    return t.timestamp() + (int(ms) / 1000.0 if ms else 0.0)


class LogCollector:
    def __init__(self, rig):
        self.rig = rig
        self.instance = 1  # the message server's run, counted from 1
        self.last_seq = {}  # workstation id -> last seq read (this instance)
        self.done = set()  # closed workstations read to their end
        self.entries = []  # dicts with "instance", "ws" and "received" added
        self.seen = set()

    def new_server(self):
        self.instance += 1
        self.last_seq = {}
        self.done = set()

    def collect(self):
        try:
            status = self.rig.http("GET", "/status")
        except (OSError, urllib.error.URLError, ValueError):
            return False
        for ws in status.get("workstations", []):
            wid = ws.get("id")
            if wid is None or wid in self.done:
                continue
            since = self.last_seq.get(wid, 0)
            try:
                log = self.rig.http("GET", "/workstations/%d/log?since=%d" % (wid, since))
            except (OSError, urllib.error.URLError, ValueError):
                continue
            for w in log.get("workstations", []):
                for e in w.get("entries", []):
                    seq = e.get("seq", 0)
                    key = (wid, seq, e.get("time"))
                    if key in self.seen:
                        continue
                    self.seen.add(key)
                    e["instance"] = self.instance
                    e["ws"] = wid
                    e["received"] = parse_time(e.get("time"))
                    self.entries.append(e)
                    self.last_seq[wid] = max(self.last_seq.get(wid, 0), seq)
            if not ws.get("connected", True):
                self.done.add(wid)
        return True

    def in_order(self):
        """Every entry in the order the server received them: by the
        server's run, then its connection (numbered as they come), then the
        entry's place in that connection's log. The program uses one
        connection at a time, so this order needs no clock; the entries'
        times, stamped to the millisecond, may tie or (from a server that
        stamped a second's turn a second late) disagree."""
        return sorted(self.entries, key=lambda e: (e["instance"], e["ws"], e.get("seq", 0)))

    def camera_events(self):
        """Every camera event once, in receipt order. The program sends each
        event to the year archive and then to the day archive (and to a second
        year archive when set), one message each; the year copy is taken, or
        the next copy when the year copy was the message a server stop lost
        in flight."""
        out, seen = [], set()
        for e in self.in_order():
            if e.get("type") != "msgCameraEvent":
                continue
            archive = str(e.get("archive", ""))
            if not archive.startswith(("vi8_", "si8_", "sk8_")):
                continue
            key = (e.get("name"), e.get("event_time"), e.get("text"))
            if key in seen:
                continue
            seen.add(key)
            e["copy"] = archive[:4]
            out.append(e)
        return out
