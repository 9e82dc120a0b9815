#!/usr/bin/env python3
"""CPU of the whole program in its window, beside its floor.

Starts fakecam with N cameras and msgserver with N display requests for place
1, an X server (Xvfb 1280x800), then runs, in interleaved rounds:

  program          the korvel program in its window, showing the N cameras
  program+record   the same, recording every camera
  bare             one gst-launch process decoding the N streams and scaling
                   each to the program's tile size in BGRx (the program's
                   own scaling settings): what the wall cannot do for less
  ffmpeg-copy      one ffmpeg remuxing the N streams to MP4 (-c copy): the
                   floor of recording

For each it prints the CPU of the measured process and of the X server
(percent of one core over the measured seconds, after a warm-up), and for
the program the frames painted per tile per second (over its whole run).

  bench/app/run_app_bench.py --build build-bench [--cameras 16] [--seconds 60] [--rounds 4]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return f":{n}"
    raise RuntimeError("no free X display number")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def tile_size(cameras, width=1280, height=800):
    # The wall's grid for this many cameras, below the top panel and above
    # the status bar (about 100 pixels together).
    side = 1 if cameras <= 1 else 2 if cameras <= 4 else 3 if cameras <= 9 else 4
    return (width // side - 2) & ~1, ((height - 100) // side - 2) & ~1


class Figures:
    def __init__(self, name):
        self.name = name
        self.rounds = []      # (own cpu %, X cpu %)
        self.painted = []     # frames per tile per second

    def mean(self, k):
        return sum(r[k] for r in self.rounds) / len(self.rounds) if self.rounds else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cameras", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60, help="measured seconds of each configuration")
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--warmup", type=float, default=8)
    ap.add_argument("--size", default="640x360")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="appbench-")
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    try:
        cam_args = [f"cam{i}={free_port()}/live" for i in range(args.cameras)]
        cams = subprocess.Popen([os.path.join(build, "fakecam", "fakecam"), "--size", args.size] + cam_args,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(cams)
        urls = []
        for line in cams.stdout:
            if line.startswith("camera "):
                urls.append(line.split()[2])
            if line.strip() == "ready":
                break
        port, control = free_port(), free_port()
        records = [{"n_abs": i + 1, "n_obj": 100 + i, "url": u, "name": f"cam{i}", "mesto": 1, "nameobj": "obj"}
                   for i, u in enumerate(urls)]
        seed = {"tables": [{"name": "videor", "fields": [
            {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3}, {"name": "n_obj", "kind": 1},
            {"name": "url", "kind": 2, "width": 256}, {"name": "name", "kind": 2, "width": 65},
            {"name": "mesto", "kind": 1}, {"name": "nameobj", "kind": 2, "width": 129}], "records": records}]}
        with open(os.path.join(work, "seed.json"), "w") as f:
            json.dump(seed, f)
        start([os.path.join(build, "msgserver", "msgserver"), "--seed", os.path.join(work, "seed.json"),
               "--data", os.path.join(work, "srv"), "--port", str(port), "--control-port", str(control), "-q"])
        display = free_display()
        xvfb = start(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        time.sleep(1.5)
        tile_w, tile_h = tile_size(len(urls))
        rounds, slot = max(1, args.rounds), args.seconds / max(1, args.rounds)
        print(f"{len(urls)} cameras {args.size}@25 H.264, window 1280x800 (tiles about {tile_w}x{tile_h}), "
              f"{args.seconds:.0f} s each in {rounds} rounds, {os.cpu_count()} cores", flush=True)

        def program(record):
            run = os.path.join(work, "run")
            shutil.rmtree(run, ignore_errors=True)
            os.makedirs(run)
            with open(os.path.join(run, "korvel.ini"), "w") as f:
                f.write(f"[Main]\nRecording={1 if record else 0}\n[ServerHost]\nPort={port}\n")
            env = dict(os.environ, DISPLAY=display, KORVEL_PAINT_STATS="1")
            env.pop("QT_QPA_PLATFORM", None)
            return subprocess.Popen([os.path.join(build, "app", "gui", "korvel")], cwd=run, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def bare():
            cmd = ["gst-launch-1.0", "-q"]
            for u in urls:
                cmd += ["rtspsrc", f"location={u}", "protocols=tcp", "latency=200", "!", "rtph264depay", "!",
                        "h264parse", "!", "avdec_h264", "max-threads=1", "!", "videoscale", "method=nearest-neighbour",
                        "!", "videoconvert", "dither=none", "chroma-mode=none", "!",
                        f"video/x-raw,format=BGRx,width={tile_w},height={tile_h},pixel-aspect-ratio=1/1", "!",
                        "fakesink", "sync=false"]
            return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ffmpeg():
            out = os.path.join(work, "ff")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd = ["ffmpeg", "-v", "error", "-y"]
            for u in urls:
                cmd += ["-rtsp_transport", "tcp", "-i", u]
            for i in range(len(urls)):
                cmd += ["-map", f"{i}:v", "-c", "copy", os.path.join(out, f"ff{i}.mp4")]
            return subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

        makers = {"program": lambda: program(False), "program+record": lambda: program(True),
                  "bare": bare, "ffmpeg-copy": ffmpeg}
        figures = {name: Figures(name) for name in makers}
        for r in range(rounds):
            print(f"round {r + 1}/{rounds}", flush=True)
            for name in (list(makers) if r % 2 == 0 else list(reversed(makers))):
                p = makers[name]()
                time.sleep(args.warmup)
                t0, c0, x0 = time.monotonic(), cpu_ticks(p.pid), cpu_ticks(xvfb.pid)
                time.sleep(slot)
                t1, c1, x1 = time.monotonic(), cpu_ticks(p.pid), cpu_ticks(xvfb.pid)
                own = 100.0 * (c1 - c0) / TICKS / (t1 - t0)
                x = 100.0 * (x1 - x0) / TICKS / (t1 - t0)
                if name == "ffmpeg-copy":
                    p.stdin.write(b"q")
                    p.stdin.flush()
                else:
                    p.send_signal(signal.SIGTERM)
                try:
                    _, err = p.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    p.kill()
                    _, err = p.communicate()
                extra = ""
                if name.startswith("program") and err:
                    for line in err.splitlines():
                        if line.startswith("painted_frames="):
                            fields = dict(kv.split("=") for kv in line.split())
                            fps = float(fields["painted_frames"]) / float(fields["seconds"]) / len(urls)
                            figures[name].painted.append(fps)
                            extra = f" painted {fps:.1f}/s per tile (whole run)"
                figures[name].rounds.append((own, x))
                print(f"  {name:15s} cpu={own:6.1f}%  X={x:5.1f}%{extra}", flush=True)
        print(f"over {args.seconds:.0f} s each:")
        for name, f in figures.items():
            painted = f" painted {sum(f.painted) / len(f.painted):.1f}/s per tile" if f.painted else ""
            spread = f"{min(r[0] for r in f.rounds):.1f}..{max(r[0] for r in f.rounds):.1f}"
            print(f"{name:15s} cpu={f.mean(0):6.1f}% (rounds {spread})  X={f.mean(1):5.1f}%{painted}")
        prog, bare_cpu = figures["program"].mean(0), figures["bare"].mean(0)
        rec = figures["program+record"].mean(0) - prog
        print(f"program / bare decode+scale = {prog / bare_cpu:.2f}")
        print(f"recording adds {rec:.1f}% vs ffmpeg -c copy {figures['ffmpeg-copy'].mean(0):.1f}% "
              f"(ratio {rec / max(figures['ffmpeg-copy'].mean(0), 0.01):.2f})")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
