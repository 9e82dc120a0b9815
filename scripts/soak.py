#!/usr/bin/env python3
"""Soak run of the program under faults; see scripts/soak.sh and the README.

  soak.py [--minutes N] [--seed S] [--cameras 16] [--size WxH] [--fps N]
          [--profile soak|restart-one] [--work DIR] [--build DIR]
          [--wrap 'heaptrack -o FILE'] [--env NAME=VALUE]...

Profile soak: every fault of soak_faults.py at random moments from a seeded
generator, then the checks of soak_checks.py; exit 1 when one fails.
Profile restart-one: nothing but camera 1 stopped and started again every
10 s, for measuring the program's memory; no checks but the memory slope.
"""

import argparse
import json
import os
import random
import shlex
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import soak_measure  # noqa: E402
from soak_rig import Rig  # noqa: E402

SAMPLE_EVERY_S = 10


def say(text):
    print("soak: %s" % text, flush=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--minutes", type=float, default=20)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--cameras", type=int, default=16)
    p.add_argument("--size", default="320x180")
    p.add_argument("--fps", type=int, default=10)
    p.add_argument("--profile", choices=["soak", "restart-one"], default="soak")
    p.add_argument("--work", default=None)
    p.add_argument("--build", default=None)
    p.add_argument("--wrap", default="", help="command put before the program, e.g. heaptrack")
    p.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    p.add_argument("--port-base", type=int, default=24543,
                   help="first port tried; a second rig on the machine needs another")
    p.add_argument("--recheck", action="store_true",
                   help="only check the journal of the run in --work again")
    p.add_argument("--faults", default="cameras,link,server,churn,kill",
                   help="the kinds of fault injected (the checks expect them all)")
    return p.parse_args()


class Sampler:
    """Samples the program every SAMPLE_EVERY_S into samples.csv."""

    def __init__(self, work, t0):
        self.t0 = t0
        self.next = 0.0
        self.samples = []  # of the program's current process
        self.process_start = 0.0  # when it started, in the samples' time
        self.csv = open(os.path.join(work, "samples.csv"), "w")
        self.csv.write(soak_measure.HEADER + ",pid,quiet\n")
        # Threads by name and descriptors by kind, a JSON line a sample.
        self.names = open(os.path.join(work, "threads_fds.jsonl"), "w")

    def tick(self, pid, quiet=True):
        """Samples when due; `quiet`: no fault is going on (see
        soak_faults.Injector.quiet)."""
        now = time.time() - self.t0
        if now < self.next or pid is None:
            return
        self.next = now + SAMPLE_EVERY_S
        s = soak_measure.sample(pid, self.t0)
        # A process that has only just been started is not the program yet.
        if s is not None and s.threads > 1:
            s.quiet = quiet
            self.samples.append(s)
            self.csv.write(s.row() + ",%d,%d\n" % (pid, quiet))
            self.csv.flush()
            self.names.write(json.dumps({"t": round(s.t), "pid": pid, "threads": s.thread_names,
                                         "fds": s.fd_kinds}) + "\n")
            self.names.flush()

    def restart(self):
        self.samples = []
        self.process_start = time.time() - self.t0


def run_restart_one(rig, args, sampler):
    cam = rig.cameras[0]
    end = time.time() + args.minutes * 60
    restarts = 0
    while time.time() < end:
        cycle = time.time()
        rig.stop_stream(cam)
        while time.time() < cycle + 2:
            sampler.tick(rig.korvel.pid)
            time.sleep(0.2)
        rig.start_stream(cam)
        restarts += 1
        while time.time() < cycle + 10:
            sampler.tick(rig.korvel.pid)
            time.sleep(0.2)
        if rig.korvel.poll() is not None:
            raise RuntimeError("the program ended (exit %s)" % rig.korvel.returncode)
    return restarts


def report_memory(samples, label):
    if not samples:
        say("%s: no samples" % label)
        return
    first, last = samples[0], samples[-1]
    say("%s: RSS %.1f -> %.1f MiB over %.1f min; slope %.2f MiB/min (from minute 2: %.2f)" %
        (label, first.rss_kib / 1024, last.rss_kib / 1024, (last.t - first.t) / 60,
         soak_measure.slope_mib_per_min(samples), soak_measure.slope_mib_per_min(samples, 120)))
    say("%s: slope by mapping from minute 2 (MiB/hour): %s" %
        (label, ", ".join(soak_measure.slopes_by_kind(samples, 120))))
    say("%s: threads %d -> %d, open files %d -> %d, arenas %d -> %d" %
        (label, first.threads, last.threads, first.fds, last.fds,
         first.maps.get("arena_count", 0), last.maps.get("arena_count", 0)))


def dump_record(work, record):
    """What was injected when, and the server's journal as collected, for
    reading after the run: faults.json and journal.json."""
    faults = {k: v for k, v in vars(record).items() if k != "logs"}
    with open(os.path.join(work, "faults.json"), "w") as f:
        json.dump(faults, f, indent=1, ensure_ascii=False)
    with open(os.path.join(work, "journal.json"), "w") as f:
        json.dump(record.logs.in_order(), f, indent=1, ensure_ascii=False)


def on_stop_signal(signum, _frame):
    raise KeyboardInterrupt("signal %d" % signum)


def main():
    # A background job ignores SIGINT: both signals stop the run, and
    # everything it started, in order.
    signal.signal(signal.SIGINT, on_stop_signal)
    signal.signal(signal.SIGTERM, on_stop_signal)
    args = parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(args.build or os.environ.get("KORVEL_BUILD_DIR", root + "/build"))
    work = os.path.abspath(args.work or os.path.join(build, "soak"))
    if args.recheck:
        import soak_checks
        return 0 if soak_checks.recheck(work, args.minutes, args.fps, say) else 1
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2**31)
    say("seed %d (repeat with --seed %d); profile %s; %.1f minutes; %d cameras %s at %d fps" %
        (seed, seed, args.profile, args.minutes, args.cameras, args.size, args.fps))
    say("working folder %s" % work)
    env = dict(e.split("=", 1) for e in args.env)
    rig = Rig(build, work, cameras=args.cameras, size=args.size, fps=args.fps, log=say,
              port_base=args.port_base)
    t0 = time.time()
    sampler = Sampler(work, t0)
    failed = False
    try:
        rig.start_all(shlex.split(args.wrap), env)
        say("started: msgserver on %d (control %d), cameras on %d.., program pid %d on %s" %
            (rig.server_port, rig.control_port, rig.cameras[0].port, rig.korvel.pid, rig.display))
        if args.profile == "restart-one":
            restarts = run_restart_one(rig, args, sampler)
            say("camera 1 restarted %d times" % restarts)
            report_memory(sampler.samples, "memory")
        else:
            import soak_faults
            import soak_checks
            rng = random.Random(seed)
            record = soak_faults.run(rig, rng, args.minutes, sampler, say,
                                     args.faults.split(","))
            dump_record(work, record)
            # The program ends its recordings on SIGTERM; they are checked after.
            t = time.time()
            rig.stop_korvel()
            say("program stopped with SIGTERM in %.1f s (exit %s)" %
                (time.time() - t, rig.korvel.returncode))
            failed = not soak_checks.check_all(rig, record, sampler, say, args.minutes, args.fps)
    except KeyboardInterrupt as e:
        say("FAILED: stopped (%s)" % e)
        failed = True
    except Exception as e:  # noqa: BLE001 - any failure of the rig fails the run
        say("FAILED: %s" % e)
        # Where the rig itself failed, for its own repair.
        traceback.print_exc()
        failed = True
    finally:
        rig.stop_all()
    say("seed %d: %s" % (seed, "FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
