#!/usr/bin/env python3
"""CPU of the whole program in its window, beside its floor.

Starts fakecam with N cameras and msgserver with N display requests for place
1, an X server (Xvfb 1280x800), then runs, in interleaved rounds, the chosen
configurations (--configs, comma-separated):

  program          the korvel program in its window, showing the N cameras
  program+record   the same, recording every camera
  archive+record   recording every camera with the archive view open over the
                   wall (its tiles cannot be seen: they decode nothing)
  idle             the program with no camera requested (its own floor)
  baseline         the program of another build (--baseline), showing the N
                   cameras: a before/after comparison in the same rounds
  baseline+record  the same, recording
  baseline-archive+record  the same with the archive view open
  bare             one gst-launch process decoding the N streams and scaling
                   each to the program's tile size in BGRx (the program's
                   own scaling settings): what the wall cannot do for less
  decode           the same without scaling: what decoding alone costs
  ffmpeg-copy      one ffmpeg remuxing the N streams to MP4 (-c copy): the
                   floor of recording (measured once every file is being
                   written: ffmpeg probes its inputs one by one first)
  receive          one gst-launch process receiving the N streams with
                   GStreamer's RTSP source as the program sets it up, up to
                   the parser (no decoding): GStreamer's floor of a hidden tile
  gst-record       the same, each stream muxed by mp4mux with the program's
                   robust-muxing settings into a file: GStreamer's floor of
                   archive+record

For each it prints the CPU of the measured process and of the X server
(percent of one core over the measured seconds, after a warm-up), the whole
machine's busy share over the same seconds (both cores, everything running:
the load the figures were taken under), the program's resident memory at the
end of its round, and the frames it painted per tile per second (over its
whole run).

Cameras are fakecam's encoders (--size), or one pre-encoded H.264 MP4 file
served by every camera in a loop with no encoding on this machine (--file,
e.g. a 720p clip: `ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=25 -t 12
-c:v libx264 -b:v 2M -g 50 -bf 0 clip.mp4`).

The archive+record configuration opens the archive view by clicking its
button with xdotool (KORVEL_ARCHIVE_BUTTON="x,y" when it stands elsewhere).

  bench/app/run_app_bench.py --build build-bench [--cameras 16] [--seconds 60] [--rounds 4]
      [--configs program,program+record,bare,ffmpeg-copy] [--baseline OTHER_BUILD] [--file CLIP]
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
PROGRAM_CONFIGS = ("program", "program+record", "archive+record", "idle", "baseline", "baseline+record",
                   "baseline-archive+record")
ALL_CONFIGS = PROGRAM_CONFIGS + ("bare", "decode", "ffmpeg-copy", "receive", "gst-record")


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


def machine_ticks():
    """(busy, total) ticks of all cores since boot."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def tile_size(cameras, width=1280, height=800):
    # The wall's grid for this many cameras, below the top panel and above
    # the status bar (about 100 pixels together).
    side = 1 if cameras <= 1 else 2 if cameras <= 4 else 3 if cameras <= 9 else 4
    return (width // side - 2) & ~1, ((height - 100) // side - 2) & ~1


class Figures:
    def __init__(self, name):
        self.name = name
        self.rounds = []      # (own cpu %, X cpu %, machine busy %, rss MiB)
        self.painted = []     # frames per tile per second

    def mean(self, k):
        return sum(r[k] for r in self.rounds) / len(self.rounds) if self.rounds else 0.0


def open_archive_view(display, window_hint="korvel"):
    """Clicks the wall's archive button with xdotool; False when it cannot."""
    if shutil.which("xdotool") is None:
        return False
    env = dict(os.environ, DISPLAY=display)
    # The archive button is the top panel's; KORVEL_ARCHIVE_BUTTON="x,y"
    # names another place.
    x, y = os.environ.get("KORVEL_ARCHIVE_BUTTON", "156,30").split(",")
    subprocess.run(["xdotool", "mousemove", x, y, "click", "1"], env=env, check=False)
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--baseline", help="another build folder: its program runs as 'baseline'")
    ap.add_argument("--cameras", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60, help="measured seconds of each configuration")
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--warmup", type=float, default=8)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--file", help="an H.264 MP4 file every camera serves in a loop")
    ap.add_argument("--configs", default="program,program+record,bare,ffmpeg-copy")
    args = ap.parse_args()
    configs = [c for c in args.configs.split(",") if c]
    for c in configs:
        if c not in ALL_CONFIGS:
            ap.error(f"unknown configuration {c}; known: {', '.join(ALL_CONFIGS)}")
        if c.startswith("baseline") and not args.baseline:
            ap.error(f"{c} needs --baseline")
    build = os.path.abspath(args.build)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    work = tempfile.mkdtemp(prefix="appbench-")
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    try:
        keys = f",file={os.path.abspath(args.file)}" if args.file else ""
        cam_args = [f"cam{i}={free_port()}/live{keys}" for i in range(args.cameras)]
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
        fields = [{"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3}, {"name": "n_obj", "kind": 1},
                  {"name": "url", "kind": 2, "width": 256}, {"name": "name", "kind": 2, "width": 65},
                  {"name": "mesto", "kind": 1}, {"name": "nameobj", "kind": 2, "width": 129}]
        for place, recs in ((1, records), (2, [])):
            # Place 2 has no request: the idle program's server.
            with open(os.path.join(work, f"seed{place}.json"), "w") as f:
                json.dump({"tables": [{"name": "videor", "fields": fields, "records": recs}]}, f)
        server_ports = {}
        for place in (1, 2):
            sp = free_port()
            start([os.path.join(build, "msgserver", "msgserver"), "--seed", os.path.join(work, f"seed{place}.json"),
                   "--data", os.path.join(work, f"srv{place}"), "--port", str(sp), "--control-port", "-1", "-q"])
            server_ports[place] = sp
        display = free_display()
        xvfb = start(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        time.sleep(1.5)
        tile_w, tile_h = tile_size(len(urls))
        rounds, slot = max(1, args.rounds), args.seconds / max(1, args.rounds)
        source = f"file {os.path.basename(args.file)}" if args.file else f"{args.size}@25 H.264"
        print(f"{len(urls)} cameras {source}, window 1280x800 (tiles about {tile_w}x{tile_h}), "
              f"{args.seconds:.0f} s each in {rounds} rounds, {os.cpu_count()} cores, "
              f"load average at start {os.getloadavg()[0]:.2f}", flush=True)

        def program(name):
            record = name.endswith("record")
            bin_root = baseline if name.startswith("baseline") else build
            run = os.path.join(work, "run")
            shutil.rmtree(run, ignore_errors=True)
            os.makedirs(run)
            server = server_ports[2 if name == "idle" else 1]
            with open(os.path.join(run, "korvel.ini"), "w") as f:
                f.write(f"[Main]\nRecording={1 if record else 0}\n[ServerHost]\nPort={server}\n")
            env = dict(os.environ, DISPLAY=display, KORVEL_PAINT_STATS="1")
            env.pop("QT_QPA_PLATFORM", None)
            p = subprocess.Popen([os.path.join(bin_root, "app", "gui", "korvel")], cwd=run, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if name.endswith("archive+record"):
                time.sleep(3)
                if not open_archive_view(display):
                    print("  (xdotool missing: the archive view was not opened)", flush=True)
            return p

        def gst_bare(scale):
            cmd = ["gst-launch-1.0", "-q"]
            for u in urls:
                cmd += ["rtspsrc", f"location={u}", "protocols=tcp", "latency=200", "!", "rtph264depay", "!",
                        "h264parse", "!", "avdec_h264", "max-threads=1", "!"]
                if scale:
                    cmd += ["videoscale", "method=nearest-neighbour", "!", "videoconvert", "dither=none",
                            "chroma-mode=none", "!",
                            f"video/x-raw,format=BGRx,width={tile_w},height={tile_h},pixel-aspect-ratio=1/1", "!"]
                cmd += ["fakesink", "sync=false"]
            return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def gst_receive(record):
            out = os.path.join(work, "gst")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd = ["gst-launch-1.0", "-q", "-e"]
            for i, u in enumerate(urls):
                cmd += ["rtspsrc", f"location={u}", "protocols=tcp", "latency=200", "buffer-mode=none", "!",
                        "rtph264depay", "!", "h264parse", "!"]
                if record:
                    cmd += ["h264timestamper", "!", "mp4mux", "reserved-max-duration=14400000000000",
                            "reserved-moov-update-period=1000000000", "!", "filesink",
                            f"location={os.path.join(out, f'g{i}.mp4')}", "async=false", "sync=false",
                            "buffer-mode=unbuffered"]
                else:
                    cmd += ["fakesink", "sync=false"]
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

        def maker(name):
            if name in PROGRAM_CONFIGS:
                return lambda: program(name)
            return {"bare": lambda: gst_bare(True), "decode": lambda: gst_bare(False), "ffmpeg-copy": ffmpeg,
                    "receive": lambda: gst_receive(False), "gst-record": lambda: gst_receive(True)}[name]

        figures = {name: Figures(name) for name in configs}
        for r in range(rounds):
            print(f"round {r + 1}/{rounds}", flush=True)
            for name in (configs if r % 2 == 0 else list(reversed(configs))):
                p = maker(name)()
                if name in ("ffmpeg-copy", "gst-record"):
                    # ffmpeg opens and probes its inputs one after the other
                    # before it writes anything (some 30 s for 16 cameras):
                    # the measure starts once every file is being written.
                    out = os.path.join(work, "ff" if name == "ffmpeg-copy" else "gst")
                    deadline = time.monotonic() + 120
                    while time.monotonic() < deadline and p.poll() is None:
                        sizes = [os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)]
                        if sum(1 for size in sizes if size > 50000) >= len(urls):
                            break
                        time.sleep(1)
                time.sleep(args.warmup)
                t0, c0, x0, m0 = time.monotonic(), cpu_ticks(p.pid), cpu_ticks(xvfb.pid), machine_ticks()
                time.sleep(slot)
                t1, c1, x1, m1 = time.monotonic(), cpu_ticks(p.pid), cpu_ticks(xvfb.pid), machine_ticks()
                own = 100.0 * (c1 - c0) / TICKS / (t1 - t0)
                x = 100.0 * (x1 - x0) / TICKS / (t1 - t0)
                busy = 100.0 * (m1[0] - m0[0]) / max(1, m1[1] - m0[1])
                rss = rss_mib(p.pid)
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
                if name in ("ffmpeg-copy", "gst-record"):
                    # A stream that did not open leaves its file empty: the
                    # figure is then for fewer streams than it says.
                    out = os.path.join(work, "ff" if name == "ffmpeg-copy" else "gst")
                    sizes = [os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)]
                    written = sum(1 for size in sizes if size > 100000)
                    extra = f" files written {written}/{len(urls)} ({sum(sizes) / 1e6:.1f} MB)"
                if name in PROGRAM_CONFIGS and err:
                    for line in err.splitlines():
                        if line.startswith("painted_frames="):
                            kv = dict(item.split("=") for item in line.split())
                            fps = float(kv["painted_frames"]) / float(kv["seconds"]) / len(urls)
                            figures[name].painted.append(fps)
                            extra = f" painted {fps:.1f}/s per tile (whole run)"
                figures[name].rounds.append((own, x, busy, rss))
                print(f"  {name:15s} cpu={own:6.1f}%  X={x:5.1f}%  machine={busy:5.1f}%  rss={rss:6.1f} MiB{extra}",
                      flush=True)
        print(f"over {args.seconds:.0f} s each:")
        for name, f in figures.items():
            painted = f" painted {sum(f.painted) / len(f.painted):.1f}/s per tile" if f.painted else ""
            spread = f"{min(r[0] for r in f.rounds):.1f}..{max(r[0] for r in f.rounds):.1f}"
            print(f"{name:15s} cpu={f.mean(0):6.1f}% (rounds {spread})  X={f.mean(1):5.1f}%  "
                  f"machine={f.mean(2):5.1f}%  rss={f.mean(3):6.1f} MiB{painted}")
        mean = {name: f.mean(0) for name, f in figures.items()}
        if "program" in mean and "bare" in mean:
            print(f"program / bare decode+scale = {mean['program'] / max(mean['bare'], 0.01):.2f}")
        if "baseline" in mean and "bare" in mean:
            print(f"baseline / bare decode+scale = {mean['baseline'] / max(mean['bare'], 0.01):.2f}")
        if "ffmpeg-copy" in mean:
            ff = max(mean["ffmpeg-copy"], 0.01)
            for shown, recorded in (("program", "program+record"), ("baseline", "baseline+record")):
                if shown in mean and recorded in mean:
                    rec = mean[recorded] - mean[shown]
                    print(f"{recorded}: recording adds {rec:.1f}% vs ffmpeg -c copy {ff:.1f}% (ratio {rec / ff:.2f})")
            for floor in ("receive", "gst-record"):
                if floor in mean:
                    print(f"{floor}: {mean[floor]:.1f}% vs ffmpeg -c copy {ff:.1f}% (ratio {mean[floor] / ff:.2f})")
            for hidden in ("archive+record", "baseline-archive+record"):
                if hidden in mean and "idle" in mean:
                    rec = mean[hidden] - mean["idle"]
                    print(f"{hidden} above the idle program: {rec:.1f}% vs ffmpeg -c copy {ff:.1f}% "
                          f"(ratio {rec / ff:.2f})")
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
