"""The faults of a soak run, injected at random moments from a seeded
generator, and the record of what was injected when (for soak_checks.py).

Rates are those of a 20-minute run, scaled to the run's length:
- every camera stopped and started again every 22..48 s (its stream off for
  2..8 s; about 30 times in 20 minutes), or one time in ten frozen instead
  (SIGSTOP, SIGCONT): briefly (1..4 s, under the program's 10 s loss
  timeout: no loss expected) or long (15..25 s: a loss and a return);
- link faults through the message server's control interface, about 12 a
  minute: delayed replies (0.3..3 s, for 2..8 s), a damaged reply, replies
  withheld (the program waits out its 35 s read), msgReconnect,
  msgDropAndClear;
- the message server stopped and started again (3 times in 20 minutes, at
  least 3), down 3..12 s;
- request churn: a camera's request removed every 6..11 s and added again
  5..20 s later, about 13 operations a minute;
- the program killed with SIGKILL once, early (10..20% into the run), and
  started again 3 s later; its memory is judged on the second process.
"""

import heapq
import os
import subprocess
import time
import urllib.error

from soak_logs import LogCollector, parse_time

LOOP_S = 0.2
# A long freeze the program has not reported this long after it began
# (its loss timeout is 10 s) has the program's sockets and threads written
# down while it lasts, for the cause; at most this many times a run.
FREEZE_WATCH_S = 13.0
FREEZE_DUMPS = 3
ALL_FAULTS = ("cameras", "link", "server", "churn", "kill")
PAUSE_S = 60


class Record:
    """What was done when (seconds since the epoch)."""

    def __init__(self):
        self.camera_faults = []  # dicts: camera, kind (stop|freeze), start, end
        self.link_faults = []  # (time, kind)
        self.server_restarts = []  # (stop, start)
        self.churn = []  # (time, camera index, "remove"|"add")
        self.korvel_kill = None  # (kill time, restart time)
        self.korvel_pids = []
        self.run_start = 0.0
        self.run_end = 0.0
        self.logs = None  # LogCollector
        self.storage = ""


class Injector:
    def __init__(self, rig, rng, minutes, sampler, say, faults=ALL_FAULTS):
        self.rig = rig
        self.rng = rng
        self.sampler = sampler
        self.say = say
        self.rec = Record()
        self.rec.logs = LogCollector(rig)
        self.scale = minutes / 20.0
        self.queue = []  # (time, order, action, args)
        self.order = 0
        self.request_of = {}  # camera index -> n_abs of its live request
        self.churned = set()  # camera indexes whose request is removed now
        self.server_down = False
        self.korvel_down = False
        self.faults = set(faults)
        self.paused_from = 0.0
        self.paused_until = 0.0  # faults wait while the baseline is measured
        self.freeze_dumps = 0

    def at(self, when, action, *args):
        self.order += 1
        heapq.heappush(self.queue, (when, self.order, action, args))

    # ---- camera faults ---------------------------------------------------

    def schedule_camera(self, cam, now):
        self.at(now + self.rng.uniform(20, 40), self.camera_fault, cam)

    def camera_fault(self, now, cam):
        roll = self.rng.random()
        if roll < 0.9:
            length = self.rng.uniform(2, 8)
            self.rig.stop_stream(cam)
            kind = "stop"
            self.at(now + length, self.camera_back, cam, kind, now)
        else:
            length = self.rng.uniform(1, 4) if roll < 0.95 else self.rng.uniform(15, 25)
            self.rig.freeze(cam)
            kind = "freeze"
            self.at(now + length, self.camera_back, cam, kind, now)
            if length > FREEZE_WATCH_S + 1:
                self.at(now + FREEZE_WATCH_S, self.watch_freeze, cam, now)

    def watch_freeze(self, now, cam, start):
        if cam.state != "frozen" or self.korvel_down or self.freeze_dumps >= FREEZE_DUMPS:
            return
        # A tile closed or opened again around the freeze (its request
        # churned, the program restarted) owes no loss.
        if cam.index in self.churned or any(
                index == cam.index and when >= start - 15 for when, index, _ in self.rec.churn):
            return
        if self.rec.korvel_kill and self.rec.korvel_kill[1] >= start - 15:
            return
        marker = " - %s: " % cam.title
        try:
            with open(os.path.join(self.rig.work, "data.log"), "rb") as f:
                lines = f.read().decode("cp1251", errors="replace").splitlines()
        except OSError:
            return
        for line in lines:
            if marker not in line:
                continue
            when = parse_time(line)
            # The log's times are whole seconds.
            if when is not None and when >= int(start):
                return
        self.freeze_dumps += 1
        path = os.path.join(self.rig.work, "freeze-unreported-%d.txt" % self.freeze_dumps)
        self.say("%s frozen %.1f s with nothing in data.log; sockets and threads in %s" %
                 (cam.title, now - start, path))
        pid = str(self.rig.korvel.pid)
        with open(path, "w") as out:
            out.write("%s (port %d) frozen since %.3f, now %.3f\n\n" %
                      (cam.title, cam.port, start, now))
            out.flush()
            for argv in (["ss", "-tnpiH"],
                         ["gdb", "-p", pid, "-batch", "-ex", "thread apply all bt"]):
                out.write("$ %s\n" % " ".join(argv))
                out.flush()
                try:
                    subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, timeout=60)
                except (OSError, subprocess.TimeoutExpired) as e:
                    out.write("(%s)\n" % e)
                out.write("\n")

    def camera_back(self, now, cam, kind, start):
        if kind == "stop":
            self.rig.start_stream(cam)
        else:
            self.rig.thaw(cam)
        self.rec.camera_faults.append(
            {"camera": cam.index, "kind": kind, "start": start, "end": time.time()})
        self.schedule_camera(cam, now)

    # ---- link faults -----------------------------------------------------

    def link_fault(self, now):
        kinds = [("delay", 0.48), ("damage", 0.2), ("reconnect", 0.17), ("dropclear", 0.11),
                 ("silent", 0.04)]
        roll, kind = self.rng.random(), "delay"
        for k, p in kinds:
            if roll < p:
                kind = k
                break
            roll -= p
        delay_ms = self.rng.randint(300, 3000)
        length = self.rng.uniform(2, 8)
        done = False
        if not self.server_down:
            try:
                target = "/workstations/place:1"
                if kind == "delay":
                    self.rig.http("POST", target + "/faults", {"delay_ms": delay_ms})
                    self.at(now + length, self.clear_faults, {"delay_ms": 0})
                elif kind == "damage":
                    self.rig.http("POST", target + "/faults", {"damage_next": 1})
                elif kind == "silent":
                    self.rig.http("POST", target + "/faults", {"silent": True})
                    self.at(now + length, self.clear_faults, {"silent": False})
                else:
                    message = "msgReconnect" if kind == "reconnect" else "msgDropAndClear"
                    self.rig.http("POST", target + "/send", {"message": message})
                done = True
            except (OSError, urllib.error.URLError):
                done = False  # no workstation connected at this place now
        if done:
            self.rec.link_faults.append((now, kind))
        # About 12 a minute, sooner when behind (the link was down).
        elapsed_min = (now - self.rec.run_start - 25) / 60.0
        behind = len(self.rec.link_faults) < 12 * elapsed_min
        mean = 1.5 if behind else 4.5
        self.at(now + self.rng.expovariate(1.0 / mean) + 0.5, self.link_fault)

    def clear_faults(self, now, faults):
        if self.server_down:
            return
        try:
            self.rig.http("POST", "/workstations/all/faults", faults)
        except (OSError, urllib.error.URLError):
            pass  # a restarted server starts without faults

    # ---- message server restarts ------------------------------------------

    def server_stop(self, now):
        if self.korvel_down:
            self.at(now + 10, self.server_stop)
            return
        # Its journal of this run lives in its memory: replies are withheld
        # first, so that nothing the program sends after the last reading
        # goes unread (what it sent is still handled and journaled).
        try:
            self.rig.http("POST", "/workstations/all/faults", {"silent": True})
        except (OSError, urllib.error.URLError):
            pass
        time.sleep(0.5)
        self.rec.logs.collect()
        self.server_down = True
        self.rig.stop_server()
        self.say("message server stopped")
        self.at(now + self.rng.uniform(3, 12), self.server_start, time.time())

    def server_start(self, now, stopped):
        self.rig.start_server()
        self.rec.logs.new_server()
        self.server_down = False
        # Requests kept by the server (its tables on disk) or made again.
        live = self.rig.requests()
        for cam in self.rig.cameras:
            if cam.index in self.churned:
                continue
            if cam.url in live:
                self.request_of[cam.index] = live[cam.url][0]
            else:
                self.request_of[cam.index] = self.rig.add_request(cam)["n_abs"]
        self.rec.server_restarts.append((stopped, time.time()))
        self.say("message server started again (down %.1f s; requests %s)" %
                 (time.time() - stopped, "kept" if live else "made again"))

    # ---- request churn ------------------------------------------------------

    def churn(self, now):
        if not self.server_down:
            candidates = [c for c in self.rig.cameras if c.index not in self.churned]
            cam = self.rng.choice(candidates)
            try:
                self.rig.remove_request(self.request_of[cam.index])
                self.churned.add(cam.index)
                self.rec.churn.append((now, cam.index, "remove"))
                self.at(now + self.rng.uniform(5, 20), self.churn_back, cam)
            except (OSError, urllib.error.URLError):
                pass
        self.at(now + self.rng.uniform(6, 11), self.churn)

    def churn_back(self, now, cam):
        if self.server_down:
            self.at(now + 3, self.churn_back, cam)
            return
        try:
            self.request_of[cam.index] = self.rig.add_request(cam)["n_abs"]
            self.churned.discard(cam.index)
            self.rec.churn.append((now, cam.index, "add"))
        except (OSError, urllib.error.URLError):
            self.at(now + 3, self.churn_back, cam)

    # ---- the program killed -----------------------------------------------

    def korvel_kill(self, now):
        self.rig.kill_korvel()
        self.korvel_down = True
        self.say("program killed with SIGKILL")
        self.at(now + 3, self.korvel_restart, time.time())

    def korvel_restart(self, now, killed):
        self.rig.start_korvel()
        self.korvel_down = False
        self.rec.korvel_kill = (killed, time.time())
        self.rec.korvel_pids.append(self.rig.korvel.pid)
        self.sampler.restart()
        self.say("program started again, pid %d" % self.rig.korvel.pid)
        # Its minute 2 is measured in a pause of the faults.
        self.at(now + 120 - PAUSE_S / 2, self.pause)

    def new_faults(self):
        return (self.camera_fault, self.link_fault, self.churn, self.server_stop, self.korvel_kill)

    def pause(self, now):
        """No new fault for PAUSE_S: what is going on ends, every camera
        comes back to the wall, and the sampler sees the program quiet
        (its baseline for threads, files and memory)."""
        self.paused_from = now
        self.paused_until = now + PAUSE_S
        self.say("faults paused for %d s (the program's baseline)" % PAUSE_S)

    def quiet(self):
        """True while every camera is up and on the wall and the server is up:
        the program's threads and files are then those of 16 live tiles."""
        return (not self.server_down and not self.korvel_down and not self.churned and
                all(c.state == "running" for c in self.rig.cameras))

    # ---- the run ----------------------------------------------------------

    def run(self, minutes):
        now = time.time()
        self.rec.run_start = now
        self.rec.korvel_pids.append(self.rig.korvel.pid)
        self.rec.storage = self.rig.work + "/storage"
        for cam, n_abs in self.rig.request_numbers.items():
            self.request_of[cam] = n_abs
        end = now + minutes * 60
        # Cameras and the link settle first.
        if "cameras" in self.faults:
            for cam in self.rig.cameras:
                self.schedule_camera(cam, now + 20)
        if "link" in self.faults:
            self.at(now + 25, self.link_fault)
        if "churn" in self.faults:
            self.at(now + 30, self.churn)
        restarts = max(3, round(3 * self.scale))
        span = (end - 90) - (now + 60)
        for i in range(restarts if "server" in self.faults else 0):
            self.at(now + 60 + span * (i + self.rng.uniform(0.2, 0.8)) / restarts, self.server_stop)
        if "kill" in self.faults:
            self.at(now + minutes * 60 * self.rng.uniform(0.10, 0.20), self.korvel_kill)
        else:
            self.at(now + 120, self.pause)
        next_collect = now + 5
        while True:
            now = time.time()
            if now >= end:
                break
            while self.queue and self.queue[0][0] <= now:
                when, _, action, args = heapq.heappop(self.queue)
                if now < self.paused_until and action in self.new_faults():
                    self.at(self.paused_until + (when - self.paused_from), action, *args)
                    continue
                action(now, *args)
            if self.korvel_down is False and self.rig.korvel.poll() is not None:
                raise RuntimeError("the program ended by itself (exit %s); see korvel.log" %
                                   self.rig.korvel.returncode)
            if now >= next_collect and not self.server_down:
                self.rec.logs.collect()
                next_collect = now + 5
            self.sampler.tick(None if self.korvel_down else self.rig.korvel.pid, self.quiet())
            time.sleep(LOOP_S)
        self.finish()
        return self.rec

    def finish(self):
        """Ends every fault still running, gives the program time to journal
        the returns, and collects the journal a last time."""
        for when, _, action, args in sorted(self.queue):
            if action in (self.camera_back, self.server_start, self.korvel_restart,
                          self.churn_back):
                action(time.time(), *args)
        self.clear_faults(time.time(), {"delay_ms": 0, "silent": False})
        self.queue = []
        self.rec.run_end = time.time()
        self.say("faults over; 60 s for the returns to be journaled")
        settle_end = time.time() + 60
        while time.time() < settle_end:
            self.sampler.tick(self.rig.korvel.pid, time.time() > settle_end - 30)
            time.sleep(1)
        self.rec.logs.collect()


def run(rig, rng, minutes, sampler, say, faults=ALL_FAULTS):
    return Injector(rig, rng, minutes, sampler, say, faults).run(minutes)
