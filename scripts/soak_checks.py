"""The checks at the end of a soak run. Each prints what it found; any
violation fails the run, with the evidence printed. Standard library only."""

import json
import math
import os
import re
import subprocess
import time

import soak_measure
from soak_faults import PAUSE_S
from soak_logs import parse_time

LOST = "Потеря связи с камерой"
STOP_LOSS_WINDOW_S = 10  # a stopped camera's loss is journaled within this of its return
LONG_FREEZE_S = 12  # above the program's 10 s loss timeout, with a margin
SHORT_FREEZE_S = 8
RETURN_WINDOW_S = 75  # reconnection back-off (up to 16 s) plus a busy machine
# Event times have whole seconds and are the program's clock less its offset
# from the server's, measured from poll replies: a reply held back by a
# delay fault (up to 3 s) makes them that much earlier until the next one.
EVENT_SLACK_S = 4
SETTLE_S = 30  # the first faults of each kind come 20..30 s into the run


def kind_of(text):
    if text.startswith(LOST):
        return "lost"
    if "запущен" in text:
        return "started"
    if "закончен" in text:
        return "closed"
    return "other"


def camera_index(name):
    m = re.search(r"(\d+)$", name or "")
    return int(m.group(1)) if m else None


class Checker:
    def __init__(self, rig, rec, sampler, say, minutes, fps):
        self.rig = rig
        self.rec = rec
        self.sampler = sampler
        self.pid = rig.korvel.pid if getattr(rig, "korvel", None) else getattr(sampler, "pid", 0)
        self.say = say
        self.minutes = minutes
        self.fps = fps
        self.failures = []

    def fail(self, what, evidence=()):
        self.failures.append(what)
        self.say("VIOLATION: %s" % what)
        for line in list(evidence)[:12]:
            self.say("    %s" % line)

    # ---- the plan of faults --------------------------------------------

    def check_plan(self):
        rec = self.rec
        # The minimums are those of a 20-minute run (18 minutes of faults),
        # scaled to the time this run could inject faults in: not while the
        # cameras settle at the start, not in the pause for the program's
        # baseline, not while the message server is down.
        window = (rec.run_end - rec.run_start - SETTLE_S - PAUSE_S -
                  sum(b - a for a, b in rec.server_restarts))
        scale = max(0.0, window) / (18 * 60.0)
        stops = {c.index: 0 for c in self.rig.cameras}
        freezes = 0
        for f in rec.camera_faults:
            if f["kind"] == "stop":
                stops[f["camera"]] += 1
            else:
                freezes += 1
        kinds = {}
        for _, k in rec.link_faults:
            kinds[k] = kinds.get(k, 0) + 1
        churn = len(rec.churn)
        self.say("faults in %.1f minutes of injection: camera stops %d (fewest for one camera %d), freezes %d; link faults %d %s;"
                 " message server restarts %d; request churn %d operations; program killed %s" %
                 (window / 60, sum(stops.values()), min(stops.values()), freezes, len(rec.link_faults),
                  json.dumps(kinds, sort_keys=True), len(rec.server_restarts), churn,
                  "once" if rec.korvel_kill else "never"))
        short = []
        # On average (the fewest for one camera scatters in a short run),
        # and every camera at least once.
        mean_stops = sum(stops.values()) / max(1, len(stops))
        if mean_stops < math.floor(20 * scale):
            short.append("the cameras stopped fewer than %d times on average" %
                         math.floor(20 * scale))
        if min(stops.values()) < 1:
            short.append("a camera never stopped")
        if len(rec.link_faults) < math.floor(200 * scale):
            short.append("fewer than %d link faults" % math.floor(200 * scale))
        if len(rec.server_restarts) < 3:
            short.append("fewer than 3 message server restarts")
        if churn < math.floor(200 * scale):
            short.append("fewer than %d request churn operations" % math.floor(200 * scale))
        if rec.korvel_kill is None:
            short.append("the program was not killed")
        if short:
            self.fail("the fault plan fell short: " + "; ".join(short))

    # ---- losses and returns --------------------------------------------

    def timelines(self):
        """camera index -> [(event time, kind, text)] from the year archive's
        copies, in the order the program sent them: their times are the
        program's clock less its offset from the server's, which moves with
        delayed replies, so two events a second apart may carry times in the
        other order."""
        if getattr(self, "_timelines", None) is not None:
            return self._timelines
        out = {}
        for e in self.rec.logs.camera_events():
            idx = camera_index(e.get("name"))
            t = parse_time(e.get("event_time"))
            if idx is None or t is None:
                continue
            out.setdefault(idx, []).append((t, kind_of(e.get("text", "")), e.get("text", "")))
        self._timelines = out
        return out

    def state_at(self, events, t):
        """The tile's state after the last event sent at or before `t`."""
        state = "closed"
        for et, kind, _ in events:
            if et <= t and kind in ("lost", "started", "closed"):
                state = {"started": "live"}.get(kind, kind)
        return state

    def last_delivered_before_kill(self):
        """When the server received the killed program's last message."""
        kill = self.rec.korvel_kill
        times = [e["received"] for e in self.rec.logs.in_order()
                 if e.get("sequence", 0) > 0 and (e["received"] or 0) < kill[0]]
        return max(times) if times else kill[0]

    def first_start_after(self, cam, t):
        """When the camera's tile was first journaled started at or after `t`."""
        starts = [et for et, kind, _ in self.timelines().get(cam, [])
                  if kind == "started" and et >= t]
        return min(starts) if starts else None

    def disturbed(self, cam, lo, hi):
        """Why the camera's tile cannot be judged in [lo, hi], or None."""
        kill = self.rec.korvel_kill
        if kill and kill[0] - 5 <= hi and kill[1] + 30 >= lo:
            return "program killed"
        # The killed program's outbound queue dies with it: what it had not
        # delivered by then (the link silent or resetting) is gone, so a fault
        # whose records would come after its last delivered message cannot be
        # judged.
        if kill and lo <= kill[0] and hi >= self.last_delivered_before_kill():
            return "program killed"
        # The restarted program reports a camera only once it has shown it:
        # until its tile's first start after the restart there is nothing to
        # judge (the killed program's last record still says "live").
        if kill and hi >= kill[0] - 5:
            shown = self.first_start_after(cam, kill[1])
            if shown is None or shown + EVENT_SLACK_S >= lo:
                return "program killed"
        # While its request is removed (and a moment after it is back) the
        # camera has no tile, or a tile still opening.
        removed = None
        for t, idx, op in self.rec.churn:
            if idx != cam:
                continue
            if op == "remove":
                removed = t
            elif removed is not None:
                if removed <= hi and t + 15 >= lo:
                    return "request churned"
                removed = None
        if removed is not None and removed <= hi:
            return "request churned"
        return None

    def check_losses(self):
        lines = self.timelines()
        judged = skipped = 0
        missing_loss, missing_return, false_loss = [], [], []
        explained = {}  # camera -> loss times explained by a fault
        for f in self.rec.camera_faults:
            cam, s, e = f["camera"], f["start"], f["end"]
            events = lines.get(cam, [])
            length = e - s
            why = self.disturbed(cam, s - EVENT_SLACK_S, e + STOP_LOSS_WINDOW_S)
            if why or self.state_at(events, s - EVENT_SLACK_S) != "live":
                skipped += 1
                continue
            in_fault = [x for x in events if s - EVENT_SLACK_S <= x[0] <= e + STOP_LOSS_WINDOW_S]
            losses = [x for x in in_fault if x[1] == "lost"]
            for x in losses:
                explained.setdefault(cam, set()).add(x[0])
            if f["kind"] == "freeze" and length < SHORT_FREEZE_S:
                judged += 1
                if losses:
                    false_loss.append("camera %d frozen %.1f s at %s: loss journaled at %s" %
                                      (cam, length, clock(s), clock(losses[0][0])))
                continue
            if f["kind"] == "freeze" and length < LONG_FREEZE_S:
                skipped += 1  # near the loss timeout: either outcome is right
                continue
            judged += 1
            if not losses:
                missing_loss.append("camera %d %s %s..%s (%.1f s): no loss journaled" %
                                    (cam, f["kind"], clock(s), clock(e), length))
                continue
            sent_after = events[events.index(losses[0]) + 1:]
            after = [x for x in sent_after if x[1] in ("started", "closed")]
            if not after or after[0][0] > e + RETURN_WINDOW_S:
                missing_return.append("camera %d %s %s..%s: lost at %s, no return by %s" %
                                      (cam, f["kind"], clock(s), clock(e), clock(losses[0][0]),
                                       clock(e + RETURN_WINDOW_S)))
        # Losses no fault explains.
        unexplained = []
        for cam, events in lines.items():
            for t, kind, _ in events:
                if kind != "lost" or t in explained.get(cam, set()):
                    continue
                near = [f for f in self.rec.camera_faults if f["camera"] == cam and
                        f["start"] - EVENT_SLACK_S <= t <= f["end"] + STOP_LOSS_WINDOW_S]
                if not near:
                    unexplained.append("camera %d lost at %s with no fault injected" %
                                       (cam, clock(t)))
        total_losses = sum(1 for ev in lines.values() for x in ev if x[1] == "lost")
        self.say("losses: %d camera faults judged, %d not judged (tile closed, churned or the "
                 "program killed around it); %d losses journaled in all" %
                 (judged, skipped, total_losses))
        # Most faults fall where the program is showing the camera; a run
        # that could judge few of them did not show its cameras at all.
        if judged * 2 < len(self.rec.camera_faults):
            self.fail("only %d of %d camera faults could be judged: the program did not show "
                      "its cameras for most of the run" % (judged, len(self.rec.camera_faults)))
        if missing_loss:
            self.fail("%d camera faults without a journaled loss" % len(missing_loss), missing_loss)
        if missing_return:
            self.fail("%d losses without a journaled return" % len(missing_return),
                      missing_return)
        if false_loss:
            self.fail("%d short freezes journaled as losses" % len(false_loss), false_loss)
        if unexplained:
            self.fail("%d losses without a fault" % len(unexplained), unexplained)

    # ---- messages: none lost, in order ---------------------------------

    def check_messages(self):
        kill = self.rec.korvel_kill
        entries = [e for e in self.rec.logs.in_order() if e.get("sequence", 0) > 0]
        processes = [[], []]
        for e in entries:
            second = kill is not None and (e["received"] or 0) >= kill[0]
            processes[1 if second else 0].append(e)
        restarts = [r[0] for r in self.rec.server_restarts]
        problems, in_flight, queued_while_down = [], [], 0
        for n, msgs in enumerate(processes):
            prev = None
            for e in msgs:
                if prev is None:
                    prev = e
                    continue
                a, b = prev["sequence"], e["sequence"]
                where = "process %d, message %s (%s) at %s after %s (%s)" % (
                    n + 1, b, e.get("type"), e.get("time"), a, prev.get("type"))
                if b <= a:
                    problems.append("out of order: " + where)
                elif b > a + 1:
                    # One frame is in flight at a time: a server that stops
                    # while it is on the wire takes that one message with it.
                    server_stopped = prev["instance"] != e["instance"] and any(
                        (prev["received"] or 0) - 1 <= r <= (e["received"] or 0) for r in restarts)
                    if server_stopped and b == a + 2:
                        in_flight.append("lost in flight at a server stop: " + where +
                                         self.copy_of_lost(e))
                    else:
                        problems.append("%d lost: %s" % (b - a - 1, where))
                prev = e
            # Messages sent on a connection before its login: queued while
            # down (the first login of a process has sequence number 0).
            seen_login = set()
            logins = [e for e in self.rec.logs.in_order() if e.get("type") == "msgLogin"]
            for e in sorted(msgs + logins, key=lambda e: (e["received"] or 0, e.get("seq", 0))):
                conn = (e["instance"], e["ws"])
                if e.get("type") == "msgLogin":
                    seen_login.add(conn)
                elif conn not in seen_login:
                    queued_while_down += 1
        total = len(entries)
        self.say("messages: %d received with a sequence number (%d sent ahead of a login, i.e. "
                 "queued while the link was down); %d lost in flight at a server stop" %
                 (total, queued_while_down, len(in_flight)))
        for line in in_flight[:5]:
            self.say("    " + line)
        if problems:
            self.fail("%d messages lost or out of order" % len(problems), problems)

    @staticmethod
    def copy_of_lost(after):
        """What the message lost in flight was, where the message after it
        tells: an event's day or second-year copy follows its year copy."""
        archive = str(after.get("archive", ""))
        if after.get("type") != "msgCameraEvent" or not archive.startswith(("sk8_", "si8_")):
            return ""
        return ("; it was the year copy of %s's event \"%s\" of %s, judged from this copy" %
                (after.get("name"), after.get("text"), after.get("event_time")))

    # ---- memory, threads, files, CPU ------------------------------------

    def check_resources(self):
        samples = self.sampler.samples
        if len(samples) < 2:
            self.fail("too few samples of the program")
            return
        # Threads and descriptors, like with like: a quiet sample (every
        # camera live on the wall, no fault going on: a closed tile has no
        # threads, a reconnection more) from the last process's minute 2 on,
        # against the end, when every fault is over.
        start = self.sampler.process_start
        base = next((s for s in samples if s.t - start >= 120 and s.quiet), None)
        end = samples[-1]
        if base is None or end.t - base.t < 60:
            self.fail("no quiet sample of the program's last process from its minute 2 on, "
                      "a minute or more before the end")
            return
        # RSS rises and falls by several MiB from one sample to the next
        # (frames queued, cameras faulted and back, a recording's file
        # changed), so one sample against another measures that swing: its
        # growth is the least-squares line's over every sample from minute 2.
        fit = [s for s in samples if s.t - start >= 120]
        slope = soak_measure.slope_mib_per_min(fit)
        at_start = soak_measure.fitted_mib(fit, fit[0].t)
        growth = slope * (fit[-1].t - fit[0].t) / 60
        cpu = (end.cpu_s - samples[0].cpu_s) / max(1.0, end.t - samples[0].t) * 100
        self.say("program (pid %d): RSS %.1f MiB at its minute %.1f, %.1f MiB at the end (%.1f min "
                 "later); fitted line %.1f MiB %+.2f MiB/hour, %+.1f%% over the run; threads "
                 "%d -> %d; open files %d -> %d; CPU %.0f%% of one core" % (
                     self.pid, base.rss_kib / 1024, (base.t - start) / 60, end.rss_kib / 1024,
                     (end.t - base.t) / 60, at_start, slope * 60, growth / at_start * 100,
                     base.threads, end.threads, base.fds, end.fds, cpu))
        self.say("RSS slope by kind of mapping (MiB/hour): %s" %
                 ", ".join(soak_measure.slopes_by_kind(fit)))
        for what, a, b in (("threads", base.thread_names, end.thread_names),
                           ("open files", base.fd_kinds, end.fd_kinds)):
            more = soak_measure.grown(a, b)
            if more:
                self.say("%s that grew, by %s: %s" % (
                    what, "name" if what == "threads" else "kind", "; ".join(more)))
        # Memory may grow by 5% at most once the cameras are up; threads and
        # open files by 10% (a reconnection going on at the end holds more).
        if growth > at_start * 0.05:
            self.fail("RSS grew by more than 5%%: %.1f MiB on %.1f" % (growth, at_start))
        for what, a, b in (("threads", base.threads, end.threads),
                           ("open files", base.fds, end.fds)):
            if b > a * 1.1:
                self.fail("%s grew by more than 10%%: %d -> %d" % (what, a, b))

    # ---- recordings -------------------------------------------------------

    def check_recordings(self):
        files = []
        for folder, _, names in os.walk(self.rec.storage):
            files += [os.path.join(folder, n) for n in names if n.endswith(".mp4")]
        if len(files) < len(self.rig.cameras):
            self.fail("%d recordings for %d cameras" % (len(files), len(self.rig.cameras)))
        kill = self.rec.korvel_kill
        # The files the journal names (its "lost" and "closed" events).
        journaled = {re.split(r"[\\/]", e.get("recording_file", ""))[-1]
                     for e in self.rec.logs.camera_events() if e.get("recording_file")}
        bad, cut, unannounced = [], [], []
        checked = 0
        for path in sorted(files):
            probe = ffprobe(path)
            checked += 1
            rel = os.path.relpath(path, self.rec.storage)
            was_cut = kill is not None and kill[0] - 3 <= os.path.getmtime(path) <= kill[0] + 2
            if probe is None and os.path.basename(path) not in journaled:
                # Opened, and closed before a keyframe reached it: never
                # announced, never journaled, not in the archive.
                unannounced.append("%s (%d bytes)" % (rel, os.path.getsize(path)))
                continue
            if probe is None:
                bad.append("%s: not readable by ffprobe" % rel)
                continue
            frames, duration = probe
            if frames == 0:
                if not was_cut:
                    bad.append("%s: no frames" % rel)
                continue
            expected = frames / float(self.fps)
            if abs(duration - expected) > max(0.5, 0.03 * expected):
                bad.append("%s: %d frames (%.2f s at %d fps) but lasts %.2f s" %
                           (rel, frames, expected, self.fps, duration))
            if was_cut:
                opened = opening_time(path)
                lost = kill[0] - opened - duration if opened else float("nan")
                cut.append("%s: readable, %.1f s; at most %.1f s lost to the kill" %
                           (rel, duration, lost))
        self.say("recordings: %d files checked with ffprobe -count_frames; %d cut by the kill; "
                 "%d without a frame and never journaled (closed before their first keyframe)" %
                 (checked, len(cut), len(unannounced)))
        for line in unannounced[:5]:
            self.say("    " + line)
        for line in cut:
            self.say("    " + line)
        if cut:
            self.say("    (the loss counts from the file's opening: it includes the camera's "
                     "connection and any reconnection gaps, so it is an upper bound)")
        if checked == 0:
            self.fail("no recordings at all")
        if bad:
            self.fail("%d recordings not playable or not as long as their frames" % len(bad), bad)


def clock(t):
    return time.strftime("%H:%M:%S", time.localtime(t))


def opening_time(path):
    """The time of day in the file's name (…-HH-MM-SS[-N].mp4) on the file's
    day, in seconds since the epoch."""
    m = re.search(r"-(\d\d)-(\d\d)-(\d\d)(?:-\d+)?\.mp4$", path)
    if not m:
        return None
    day = time.localtime(os.path.getmtime(path))
    return time.mktime((day.tm_year, day.tm_mon, day.tm_mday, int(m.group(1)), int(m.group(2)),
                        int(m.group(3)), 0, 0, -1))


def ffprobe(path):
    """(frames decoded, duration in s) of the file's video, or None."""
    try:
        out = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames,duration:format=duration", "-of", "json", path],
            capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    try:
        j = json.loads(out.stdout)
        stream = j["streams"][0]
        frames = int(stream.get("nb_read_frames", 0))
        duration = float(stream.get("duration") or j["format"]["duration"])
    except (ValueError, KeyError, IndexError):
        return None
    return frames, duration


def recheck(work, minutes, fps, say):
    """The journal checks again on a finished run's faults.json and
    journal.json (soak.py --recheck)."""
    from types import SimpleNamespace
    from soak_logs import LogCollector
    with open(os.path.join(work, "faults.json")) as f:
        faults = json.load(f)
    rec = SimpleNamespace(**faults)
    rec.korvel_kill = tuple(rec.korvel_kill) if rec.korvel_kill else None
    rec.logs = LogCollector(None)
    with open(os.path.join(work, "journal.json")) as f:
        rec.logs.entries = json.load(f)
    cams = {f["camera"] for f in rec.camera_faults} | {c[1] for c in rec.churn}
    rig = SimpleNamespace(cameras=[SimpleNamespace(index=i) for i in sorted(cams)])
    checks = ["check_plan", "check_losses", "check_messages"]
    sampler = None
    if os.path.exists(os.path.join(work, "samples.csv")):
        samples, pid, started = soak_measure.load_samples(work)
        sampler = SimpleNamespace(samples=samples, pid=pid, process_start=started)
        checks.append("check_resources")
    c = Checker(rig, rec, sampler, say, minutes, fps)
    for name in checks:
        getattr(c, name)()
    return not c.failures


def check_all(rig, rec, sampler, say, minutes, fps):
    c = Checker(rig, rec, sampler, say, minutes, fps)
    for check in (c.check_plan, c.check_losses, c.check_messages, c.check_resources,
                  c.check_recordings):
        try:
            check()
        except Exception as e:  # noqa: BLE001 - a check that breaks fails the run
            c.fail("the check %s failed: %r" % (check.__name__, e))
    if c.failures:
        say("%d violations" % len(c.failures))
    return not c.failures
