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
  bare-sub         the same over the cameras' second streams (--sub-file or
                   --sub-size), scaled to the same tile size: the floor of a
                   wall that shows second streams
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

A program configuration (program*, baseline*, not idle or the archive ones)
may take suffixes:

  +fs              after the warm-up, tile 0 is double-clicked to full screen
                   (xdotool), held there --fs-hold seconds, double-clicked
                   back, --fs-cycles times; prints each stream_switch line's
                   time (request to the new stream's first picture painted)
                   and tile 0's frames painted a second while full screen.
                   Its CPU is over the cycles (not --seconds), with all but
                   one tile hidden: not comparable with the wall's.
  +libavlog        the program with GST_DEBUG=libav:5 into a file: counts
                   libav's reports of pictures it could not decode whole
                   (missing references, concealment, frame-number gaps...)
                   logged between the warm-up's end and the measure's end.
                   The logging costs CPU: that configuration's CPU is not
                   comparable either, which is why it is one of its own.

For each configuration it prints the CPU of the measured process and of the
X server (percent of one core over the measured seconds, after a warm-up),
the whole machine's busy share over the same seconds (both cores, everything
running: the load the figures were taken under), the program's resident
memory at the end of its round, and the frames it painted per tile per second
(over its whole run, from its painted_frames line). A program that writes
paint_stats lines (KORVEL_PAINT_STATS=1, every second) adds, over the whole
seconds of the measure:
  - the lowest per-tile mean of frames painted a second "once running", and
    the tile;
  - the fewest frames any tile painted in any one second, and how many
    tile-seconds had no frame painted at all (every tile should be painted at
    least once a second);
  - delay p99: the 99th percentile, over those seconds, of each second's
    delay_p99_ms (arrival in the program to paint, over all tiles' frames of
    that second), and the largest delay_max_ms;
  - per tile over the whole run (all its paint_stats lines, warm-up too).
An older build writes none: its figures read "no paint stats". At the end a
table sums every configuration up over all rounds (tile figures pooled over
the rounds' seconds), then the ratios: program+record (and baseline+record)
to the floors bare-sub (or bare) + ffmpeg-copy, and their share of the
machine (the CPU figure over the number of cores).

Cameras are fakecam's encoders (--size), or one pre-encoded H.264 MP4 file
served by every camera in a loop with no encoding on this machine (--file).
--sub-file (or --sub-size, fakecam encoding it) gives every camera a second
stream at MOUNT_sub, and the program configurations the korvel.ini rule that
maps each camera's address to it:

  [SubStream]
  Rule1=^(rtsp://[^/]+/live)$ => \\1_sub

(a baseline build that does not know the section shows the main streams: the
"before"). Without a second stream no rule is written.

--file and --sub-file take a path or the name of a clip the script makes once
with ffmpeg and libx264 into --clips (default bench/app/.clips) and reuses:
10 s of testsrc2 at 25 fps, Main profile, a keyframe every 25 frames, no
B-frames:
  1080p   1920x1080 at 4 Mbit/s (a camera's main stream)
  1440p   2560x1440 at 8 Mbit/s (a 4 MP camera's main stream)
  360p    640x360 at 0.5 Mbit/s (a second stream)

The archive+record configuration opens the archive view by clicking its
button with xdotool (KORVEL_ARCHIVE_BUTTON="x,y" when it stands elsewhere);
+fs double-clicks the centre of tile 0 as the wall lays it out in the
program's window (KORVEL_TILE0="x,y" when it stands elsewhere).

  bench/app/run_app_bench.py --build build-bench [--cameras 16] [--seconds 60] [--rounds 4]
      [--configs program,program+record,bare,ffmpeg-copy] [--baseline OTHER_BUILD] [--file CLIP]
      [--sub-file CLIP | --sub-size WxH] [--clips DIR] [--fs-cycles 3] [--fs-hold 8] [--fakecam PATH]

A "before" build is the current commit checked out beside the tree:
  git worktree add /work/baseline <commit>
  cmake -S /work/baseline -B /work/baseline/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WITH_GUI=ON
  nice -n 10 cmake --build /work/baseline/build --target korvel msgserver fakecam

The four measurements of second streams and of a wall that cannot decode
everything (BUILD: this tree's build; fakecam and msgserver come from it):

 1. 16 cameras of 1080p main + 640x360 second stream, all recorded, before
    (the baseline shows the main streams) vs after, beside the floors:
      bench/app/run_app_bench.py --build BUILD --baseline /work/baseline/build \\
          --file 1080p --sub-file 360p --seconds 60 --rounds 4 \\
          --configs program+record,baseline+record,bare-sub,ffmpeg-copy

 2. Full-screen switch time (wall of second streams -> tile 0 full screen on
    its main stream -> back), three times a round:
      bench/app/run_app_bench.py --build BUILD --file 1080p --sub-file 360p \\
          --rounds 2 --fs-cycles 3 --fs-hold 8 --configs program+record+fs

 3. 16 x 1080p with no second streams (more than the machine decodes):
    damaged decodes, the fewest frames a tile painted in a second, delay p99,
    full-screen fps, before vs after:
      bench/app/run_app_bench.py --build BUILD --baseline /work/baseline/build \\
          --file 1080p --seconds 60 --rounds 4 \\
          --configs program+record,baseline+record,program+record+libavlog,baseline+record+libavlog,program+record+fs,baseline+record+fs

 4. 16 cameras of 4 MP (2560x1440) main + 640x360 second stream:
      bench/app/run_app_bench.py --build BUILD --baseline /work/baseline/build \\
          --file 1440p --sub-file 360p --seconds 60 --rounds 4 \\
          --configs program+record,baseline+record,bare-sub,ffmpeg-copy
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_figures  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PROGRAM_CONFIGS = ("program", "program+record", "archive+record", "idle", "baseline", "baseline+record",
                   "baseline-archive+record")
FLOOR_CONFIGS = ("bare", "bare-sub", "decode", "ffmpeg-copy", "receive", "gst-record")
ALL_CONFIGS = PROGRAM_CONFIGS + FLOOR_CONFIGS
SUFFIXES = ("+fs", "+libavlog")
# The program's rule from a camera's address to its second stream's:
# fakecam serves MOUNT's second stream at MOUNT_sub.
SUB_RULE = r"^(rtsp://[^/]+/live)$ => \1_sub"
# name: (size, bit rate, VBV buffer) of a clip the script makes.
CLIPS = {"1080p": ("1920x1080", "4M", "8M"), "1440p": ("2560x1440", "8M", "16M"),
         "360p": ("640x360", "500k", "1000k")}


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


def wall_side(cameras):
    return 1 if cameras <= 1 else 2 if cameras <= 4 else 3 if cameras <= 9 else 4


def tile_size(cameras, width=1280, height=800):
    # The wall's grid for this many cameras, below the top panel and above
    # the status bar (about 100 pixels together).
    side = wall_side(cameras)
    return (width // side - 2) & ~1, ((height - 100) // side - 2) & ~1


def split_config(name):
    """(base configuration, set of suffixes)."""
    base, flags = name, set()
    while True:
        suffix = next((s for s in SUFFIXES if base.endswith(s)), None)
        if suffix is None:
            return base, flags
        base = base[:-len(suffix)]
        flags.add(suffix)


def clip_path(value, clips_dir):
    """A clip's path: `value` itself, or the clip of that name made once in
    clips_dir."""
    if value not in CLIPS:
        path = os.path.abspath(value)
        if not os.path.isfile(path):
            sys.exit(f"no such clip: {value} (or one of {', '.join(CLIPS)})")
        return path
    size, rate, vbv = CLIPS[value]
    path = os.path.join(clips_dir, f"testsrc2-{size}-{rate}-g25.mp4")
    if os.path.isfile(path):
        return path
    os.makedirs(clips_dir, exist_ok=True)
    print(f"making {path} ...", flush=True)
    partial = path + ".part.mp4"
    subprocess.run(["nice", "-n", "10", "ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={size}:rate=25", "-t", "10", "-c:v", "libx264", "-profile:v", "main",
                    "-pix_fmt", "yuv420p", "-preset", "fast", "-b:v", rate, "-maxrate", rate, "-bufsize", vbv,
                    "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0", "-an", partial], check=True)
    os.replace(partial, path)
    return path


def describe_clip(path):
    """'name WxH X Mbit/s' (ffprobe's figures when it is there)."""
    try:
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height:format=bit_rate", "-of", "default=nw=1", path],
                             capture_output=True, text=True, timeout=30).stdout
        kv = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return (f"{os.path.basename(path)} {kv['width']}x{kv['height']} "
                f"{int(kv['bit_rate']) / 1e6:.2f} Mbit/s")
    except (OSError, KeyError, ValueError, subprocess.SubprocessError):
        return os.path.basename(path)


def rule_maps(rule, urls, sub_urls):
    """Whether the korvel.ini rule maps every camera's address to its
    second stream's (the program's rule syntax: PATTERN => REPLACEMENT, \\1..\\9)."""
    pattern, replacement = (part.strip() for part in rule.split("=>", 1))
    replacement = re.sub(r"\\([1-9])", r"\\g<\1>", replacement)
    for url, sub in zip(urls, sub_urls):
        m = re.fullmatch(pattern, url)
        if not m or m.expand(replacement) != sub:
            return False
    return True


class Figures:
    def __init__(self, name):
        self.name = name
        self.rounds = []      # (own cpu %, X cpu %, machine busy %, rss MiB)
        self.painted = []     # frames per tile per second
        self.running = []     # paint_stats lines of the measured seconds, all rounds
        self.whole = []       # per round: frames per second of each tile over the whole run
        self.switches = []    # (tile, to, ms) of every stream_switch line in the measure
        self.fs_fps = []      # tile 0's frames a second while full screen, per cycle
        self.damaged = []     # (reports, measured seconds, Counter by word)
        self.stats_seen = False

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


def program_window(display, pid):
    """(x, y, width, height) of the program's largest visible window, or the
    whole screen when xdotool cannot tell."""
    env = dict(os.environ, DISPLAY=display)
    best = (0, 0, 1280, 800)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True).stdout.split()
    largest = 0
    for wid in found:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env,
                             capture_output=True, text=True).stdout
        kv = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            geometry = tuple(int(kv[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        if geometry[2] * geometry[3] > largest:
            best, largest = geometry, geometry[2] * geometry[3]
    return best


def tile0_centre(display, pid, cameras):
    """Where tile 0's centre is on the screen: the wall's tiles are laid out
    below the 81-pixel top panel, 2 pixels apart, over the client area less
    about 100 pixels of top panel and status bar."""
    override = os.environ.get("KORVEL_TILE0")
    if override:
        x, y = override.split(",")
        return int(x), int(y)
    x, y, width, height = program_window(display, pid)
    side = wall_side(cameras)
    w = (width - 2 * (side + 1)) // side
    h = (height - 100 - 2 * (side + 1)) // side
    return x + 2 + w // 2, y + 81 + 2 + h // 2


def double_click(display, x, y):
    # Not "mousemove --sync": with it the double-click back from full screen
    # (the pointer already there) reached the program some 15 s late.
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "--repeat", "2", "--delay",
                    "120", "1"], env=env, check=False, timeout=20)


def fmt(value, pattern=".1f", missing="-"):
    return missing if value is None else format(value, pattern)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--baseline", help="another build folder: its program runs as 'baseline'")
    ap.add_argument("--cameras", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=60, help="measured seconds of each configuration")
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--warmup", type=float, default=8)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--file", help="an H.264 MP4 file every camera serves in a loop, or a clip's name "
                                   f"({', '.join(CLIPS)})")
    sub = ap.add_mutually_exclusive_group()
    sub.add_argument("--sub-file", help="every camera also serves this H.264 MP4 (or named clip) as its second "
                                        "stream; the program gets the [SubStream] rule")
    sub.add_argument("--sub-size", help="every camera also serves its test picture at WxH as its second stream")
    ap.add_argument("--clips", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".clips"),
                    help="folder of the named clips, made there once")
    ap.add_argument("--fs-cycles", type=int, default=3, help="+fs: full-screen round trips a round")
    ap.add_argument("--fs-hold", type=float, default=8, help="+fs: seconds tile 0 stays full screen")
    ap.add_argument("--fakecam", help="the fakecam to run (default: the --build one)")
    ap.add_argument("--configs", default="program,program+record,bare,ffmpeg-copy")
    args = ap.parse_args()
    configs = [c for c in args.configs.split(",") if c]
    has_sub = bool(args.sub_file or args.sub_size)
    for c in configs:
        base, flags = split_config(c)
        if base not in ALL_CONFIGS:
            ap.error(f"unknown configuration {c}; known: {', '.join(ALL_CONFIGS)} "
                     f"(program ones with {' or '.join(SUFFIXES)})")
        if flags and (base not in PROGRAM_CONFIGS or base == "idle" or "archive" in base):
            ap.error(f"{c}: {', '.join(sorted(flags))} is for a program showing the wall")
        if base.startswith("baseline") and not args.baseline:
            ap.error(f"{c} needs --baseline")
        if base == "bare-sub" and not has_sub:
            ap.error("bare-sub needs --sub-file or --sub-size")
    build = os.path.abspath(args.build)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    main_file = clip_path(args.file, args.clips) if args.file else None
    sub_file = clip_path(args.sub_file, args.clips) if args.sub_file else None
    work = tempfile.mkdtemp(prefix="appbench-")
    procs = []
    ncpu = os.cpu_count() or 1

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    try:
        keys = f",file={main_file}" if main_file else ""
        if sub_file:
            keys += f",subfile={sub_file}"
        elif args.sub_size:
            keys += f",sub={args.sub_size}"
        cam_args = [f"cam{i}={free_port()}/live{keys}" for i in range(args.cameras)]
        fakecam = os.path.abspath(args.fakecam) if args.fakecam else os.path.join(build, "fakecam", "fakecam")
        cams = subprocess.Popen([fakecam, "--size", args.size] + cam_args,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(cams)
        urls, subs = [], {}
        for line in cams.stdout:
            if line.startswith("camera "):
                urls.append(line.split()[2])
            if line.startswith("substream "):
                subs[line.split()[1]] = line.split()[2]
            if line.strip() == "ready":
                break
        if len(urls) != args.cameras:
            sys.exit(f"fakecam started {len(urls)} of {args.cameras} cameras")
        sub_urls = [subs.get(f"cam{i}") for i in range(len(urls))]
        if has_sub and None in sub_urls:
            sys.exit("fakecam served no second stream (does it know sub= and subfile=?)")
        if has_sub and not rule_maps(SUB_RULE, urls, sub_urls):
            print(f"warning: the rule {SUB_RULE} does not map {urls[0]} to {sub_urls[0]}", flush=True)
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
        source = f"file {describe_clip(main_file)}" if main_file else f"{args.size}@25 H.264"
        if sub_file:
            source += f" + second stream file {describe_clip(sub_file)}"
        elif args.sub_size:
            source += f" + second stream {args.sub_size}@25 H.264"
        print(f"{len(urls)} cameras {source}, window 1280x800 (tiles about {tile_w}x{tile_h}), "
              f"{args.seconds:.0f} s each in {rounds} rounds, {os.cpu_count()} cores, "
              f"load average at start {os.getloadavg()[0]:.2f}", flush=True)
        if has_sub:
            print(f"program configurations with [SubStream] Rule1={SUB_RULE}", flush=True)

        def program(name):
            base, flags = split_config(name)
            record = base.endswith("record")
            bin_root = baseline if base.startswith("baseline") else build
            run = os.path.join(work, "run")
            shutil.rmtree(run, ignore_errors=True)
            os.makedirs(run)
            server = server_ports[2 if base == "idle" else 1]
            with open(os.path.join(run, "korvel.ini"), "w") as f:
                f.write(f"[Main]\nRecording={1 if record else 0}\n[ServerHost]\nPort={server}\n")
                if has_sub:
                    f.write(f"[SubStream]\nRule1={SUB_RULE}\n")
            env = dict(os.environ, DISPLAY=display, KORVEL_PAINT_STATS="1")
            env.pop("QT_QPA_PLATFORM", None)
            if "+libavlog" in flags:
                env.update(GST_DEBUG="libav:5", GST_DEBUG_NO_COLOR="1",
                           GST_DEBUG_FILE=os.path.join(work, "libav.log"))
            p = subprocess.Popen([os.path.join(bin_root, "app", "gui", "korvel")], cwd=run, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 encoding="utf-8", errors="replace")
            p.started = time.monotonic()
            p.reader = bench_figures.LineReader(p.stderr)
            p.reader.start()
            if base.endswith("archive+record"):
                time.sleep(3)
                if not open_archive_view(display):
                    print("  (xdotool missing: the archive view was not opened)", flush=True)
            return p

        def gst_bare(scale, sources=None):
            cmd = ["gst-launch-1.0", "-q"]
            for u in sources or urls:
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
            if split_config(name)[0] in PROGRAM_CONFIGS:
                return lambda: program(name)
            return {"bare": lambda: gst_bare(True), "bare-sub": lambda: gst_bare(True, sub_urls),
                    "decode": lambda: gst_bare(False), "ffmpeg-copy": ffmpeg,
                    "receive": lambda: gst_receive(False), "gst-record": lambda: gst_receive(True)}[name]

        def fullscreen_cycles(p, fig):
            """Tile 0 to full screen and back, --fs-cycles times; prints and
            keeps each stream switch and tile 0's rate while full screen."""
            if shutil.which("xdotool") is None:
                print("      (xdotool missing: no full screen)", flush=True)
                time.sleep(slot)
                return
            x, y = tile0_centre(display, p.pid, len(urls))
            first = p.reader.count()
            # Without a second stream the full-screen tile keeps its stream,
            # and a build that writes no stream_switch lines (it has written
            # none as the wall grew from one tile to its grid) will not
            # either: no switch to wait for.
            writes_switches = any(map(bench_figures.parse_stream_switch, p.reader.all_text()))
            wait = 10 if has_sub and writes_switches else 2

            def tile0_to(to):
                def wanted(text):
                    switched = bench_figures.parse_stream_switch(text)
                    return switched is not None and switched[0] == 0 and switched[1] == to
                return wanted

            def switch(direction, to):
                mark = p.reader.count()
                clicked = time.monotonic()
                double_click(display, x, y)
                hit = p.reader.wait_for(tile0_to(to), mark, wait)
                if hit:
                    at, text = hit
                    ms = bench_figures.parse_stream_switch(text)[2]
                    return (f"{direction} tile 0 -> {to} {ms:.0f} ms (its line {at - clicked:.2f} s after xdotool "
                            "began the double-click)")
                return f"{direction}: no stream_switch line for tile 0 -> {to}"

            for cycle in range(args.fs_cycles):
                went = switch("in", "main")
                hold_start = time.monotonic()
                time.sleep(args.fs_hold)
                hold_end = time.monotonic()
                lines = [s for s in map(bench_figures.parse_paint_stats, p.reader.between(hold_start + 1, hold_end))
                         if s]
                if lines:
                    fps = sum(bench_figures.tile_frames(s, 0) for s in lines) / len(lines)
                    fig.fs_fps.append(fps)
                    shown = f"tile 0 full screen {fps:.1f}/s over {len(lines)} s"
                else:
                    shown = "tile 0 full screen: no paint stats"
                back = switch("back", "second")
                # The wall settles before the next double-click (and a
                # double-click too soon would read as a third click).
                time.sleep(3)
                print(f"      full screen {cycle + 1}: {went}; {shown}; {back}", flush=True)
            for text in p.reader.all_text()[first:]:
                switched = bench_figures.parse_stream_switch(text)
                if switched:
                    fig.switches.append(switched)

        def paint_figures(p, fig, t0, t1, flags):
            """The round's paint_stats figures, printed and kept."""
            stats = [(at, s) for at, s in ((at, bench_figures.parse_paint_stats(t)) for at, t in p.reader.lines) if s]
            if not stats:
                print("      no paint stats", flush=True)
                return
            fig.stats_seen = True
            switched = [s for s in map(bench_figures.parse_stream_switch, p.reader.all_text()) if s]
            if switched and "+fs" not in flags:
                # The wall's own changes: it grows from one tile to its grid
                # as the cameras open.
                kinds = ", ".join(f"to {to} {sum(1 for s in switched if s[1] == to)}"
                                  for to in sorted({s[1] for s in switched}))
                print(f"      stream switches in the run: {len(switched)} ({kinds}; "
                      f"up to {max(s[2] for s in switched):.0f} ms)", flush=True)
            if "+fs" in flags:
                return
            # A line comes at the end of its second: the whole seconds of
            # the measure are those whose line came a second after its start
            # and before its end.
            running = [s for at, s in stats if t0 + 1 <= at <= t1]
            fig.running += running
            whole = bench_figures.whole_run_fps([s for _, s in stats], len(urls))
            fig.whole.append(whole)
            r = bench_figures.running_figures(running, len(urls))
            if r:
                print(f"      once running ({r['seconds']} s): tiles min {r['min_fps']:.1f}/s (tile {r['min_tile']}) "
                      f"mean {r['mean_fps']:.1f}/s; fewest in 1 s {r['min_1s']} (tile {r['min_1s_tile']}), "
                      f"{r['empty_seconds']} tile-seconds without a paint; delay p99 over the seconds "
                      f"{fmt(r['delay_p99'])} ms, max {fmt(r['delay_max'])} ms", flush=True)
            else:
                print("      no paint stats in the measured seconds", flush=True)
            print(f"      whole run per tile: {' '.join(f'{v:.1f}' for v in whole)}", flush=True)

        figures = {name: Figures(name) for name in configs}
        width = max([15] + [len(c) for c in configs])
        for r in range(rounds):
            print(f"round {r + 1}/{rounds}", flush=True)
            for name in (configs if r % 2 == 0 else list(reversed(configs))):
                base, flags = split_config(name)
                is_program = base in PROGRAM_CONFIGS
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
                if "+fs" in flags:
                    print(f"  {name}: full screen of tile 0, {args.fs_cycles} times", flush=True)
                    fullscreen_cycles(p, figures[name])
                else:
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
                if is_program:
                    try:
                        p.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
                    p.reader.join(timeout=10)
                else:
                    try:
                        p.communicate(timeout=60)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.communicate()
                extra = ""
                if name in ("ffmpeg-copy", "gst-record"):
                    # A stream that did not open leaves its file empty: the
                    # figure is then for fewer streams than it says.
                    out = os.path.join(work, "ff" if name == "ffmpeg-copy" else "gst")
                    sizes = [os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)]
                    written = sum(1 for size in sizes if size > 100000)
                    extra = f" files written {written}/{len(urls)} ({sum(sizes) / 1e6:.1f} MB)"
                if is_program:
                    for line in p.reader.all_text():
                        painted = bench_figures.parse_painted_frames(line)
                        if painted:
                            fps = painted[0] / max(painted[1], 0.1) / len(urls)
                            figures[name].painted.append(fps)
                            extra = f" painted {fps:.1f}/s per tile (whole run)"
                figures[name].rounds.append((own, x, busy, rss))
                print(f"  {name:{width}s} cpu={own:6.1f}%  X={x:5.1f}%  machine={busy:5.1f}%  rss={rss:6.1f} MiB"
                      f"{extra}", flush=True)
                if is_program and base != "idle" and "archive" not in base:
                    paint_figures(p, figures[name], t0, t1, flags)
                if "+libavlog" in flags:
                    log = os.path.join(work, "libav.log")
                    if os.path.exists(log):
                        size = os.path.getsize(log) / 1e6
                        # The log's clock starts with the program's gst_init,
                        # a little after its start: these seconds never take
                        # in the warm-up.
                        total, words = bench_figures.count_damaged_decodes(log, t0 - p.started, t1 - p.started)
                        os.remove(log)
                        figures[name].damaged.append((total, t1 - t0, words))
                        by_word = ", ".join(f"{w} {n}" for w, n in words.most_common()) or "none"
                        print(f"      libav damaged-decode reports after the warm-up: {total} in {t1 - t0:.0f} s "
                              f"({total / (t1 - t0):.2f}/s): {by_word}; log {size:.0f} MB", flush=True)
                    else:
                        print("      no libav log written", flush=True)
        print(f"over {args.seconds:.0f} s each:")
        for name, f in figures.items():
            painted = f" painted {sum(f.painted) / len(f.painted):.1f}/s per tile" if f.painted else ""
            spread = f"{min(r[0] for r in f.rounds):.1f}..{max(r[0] for r in f.rounds):.1f}"
            print(f"{name:{width}s} cpu={f.mean(0):6.1f}% (rounds {spread})  X={f.mean(1):5.1f}%  "
                  f"machine={f.mean(2):5.1f}%  rss={f.mean(3):6.1f} MiB{painted}")
        mean = {name: f.mean(0) for name, f in figures.items()}
        if "program" in mean and "bare" in mean:
            print(f"program / bare decode+scale = {mean['program'] / max(mean['bare'], 0.01):.2f}")
        if "baseline" in mean and "bare" in mean:
            print(f"baseline / bare decode+scale = {mean['baseline'] / max(mean['bare'], 0.01):.2f}")
        for shown in ("program", "baseline"):
            if shown in mean and "bare-sub" in mean:
                print(f"{shown} / bare-sub decode+scale = {mean[shown] / max(mean['bare-sub'], 0.01):.2f}")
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
            decode_floor = "bare-sub" if "bare-sub" in mean else "bare" if "bare" in mean else None
            if decode_floor:
                floors = mean[decode_floor] + mean["ffmpeg-copy"]
                for recorded in ("program+record", "baseline+record"):
                    if recorded in mean:
                        print(f"{recorded}: {mean[recorded]:.1f}% of a core ({mean[recorded] / ncpu:.1f}% of the "
                              f"{ncpu}-core machine) vs the floors {decode_floor} {mean[decode_floor]:.1f}% + "
                              f"ffmpeg-copy {mean['ffmpeg-copy']:.1f}% = {floors:.1f}%: ratio to the floors "
                              f"{mean[recorded] / max(floors, 0.01):.2f}")
        print_table(figures, width, ncpu, len(urls))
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


def print_table(figures, width, ncpu, tiles):
    print()
    print(f"summary over all rounds ({ncpu} cores; cpu = % of one core, share = cpu / {ncpu}; tile figures "
          "from paint_stats over the measured seconds of all rounds, delay p99 = 99th percentile over those "
          "seconds of each second's p99):")
    head = (f"{'configuration':{width}s} {'cpu%':>6s} {'share%':>6s} {'X%':>5s} {'rss MiB':>7s} "
            f"{'painted/tile':>12s} {'min tile/s':>10s} {'whole-run min':>13s} {'min in 1 s':>10s} "
            f"{'delay p99 ms':>12s}  notes")
    print(head)
    print("-" * len(head))
    for name, f in figures.items():
        base, flags = split_config(name)
        painted = fmt(sum(f.painted) / len(f.painted)) if f.painted else "-"
        running = bench_figures.running_figures(f.running, tiles)
        whole_min = None
        if f.whole:
            per_tile = [sum(w[i] for w in f.whole) / len(f.whole) for i in range(tiles)]
            whole_min = min(per_tile)
        notes = []
        if base in PROGRAM_CONFIGS and base != "idle" and "archive" not in base and not f.stats_seen:
            notes.append("no paint stats")
        if "+fs" in flags:
            notes.append("cpu over full-screen cycles")
            for to in ("main", "second"):
                ms = [s[2] for s in f.switches if s[0] == 0 and s[1] == to]
                if ms:
                    notes.append(f"to {to} {'/'.join(f'{v:.0f}' for v in ms)} ms")
            if f.fs_fps:
                notes.append(f"full screen {min(f.fs_fps):.1f}..{max(f.fs_fps):.1f}/s")
        if "+libavlog" in flags:
            notes.append("cpu with libav:5 logging")
            if f.damaged:
                total = sum(d[0] for d in f.damaged)
                seconds = sum(d[1] for d in f.damaged)
                notes.append(f"damaged decodes {total} ({total / max(seconds, 0.1):.2f}/s)")
        print(f"{name:{width}s} {f.mean(0):6.1f} {f.mean(0) / ncpu:6.1f} {f.mean(1):5.1f} {f.mean(3):7.1f} "
              f"{painted:>12s} {fmt(running and running['min_fps']):>10s} {fmt(whole_min):>13s} "
              f"{fmt(running and running['min_1s'], 'd'):>10s} {fmt(running and running['delay_p99']):>12s}  "
              f"{'; '.join(notes)}")


if __name__ == "__main__":
    sys.exit(main())
