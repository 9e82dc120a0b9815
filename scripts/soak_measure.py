"""What a soak run measures of one process from /proc: its memory (RSS and
which mappings hold it), threads, open files and CPU time. Standard library
only."""

import json
import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def smaps_breakdown(pid):
    """Resident KiB by kind of mapping: heap (the brk heap), arenas (glibc's
    64 MiB per-thread heaps), stacks, anon (other anonymous memory), shm
    (shared memory: X images, memfd) and files (libraries, mapped files)."""
    out = {"heap": 0, "arenas": 0, "stacks": 0, "anon": 0, "shm": 0, "files": 0, "arena_count": 0}
    lo = 0
    name = ""
    arena_align = 64 * 1024 * 1024
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) > 5 else ""
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                size_kib = (hi - lo) // 1024
                if name == "" and lo % arena_align == 0 and "rw" in parts[1]:
                    out["arena_count"] += 1
                continue
            if first != "Rss:":
                continue
            rss = int(line.split()[1])
            if name == "[heap]":
                out["heap"] += rss
            elif name.startswith("[stack"):
                out["stacks"] += rss
            elif name == "":
                # A glibc arena's used part starts at a 64 MiB boundary.
                if lo % arena_align == 0:
                    out["arenas"] += rss
                elif size_kib in (8192, 8196, 8200):
                    out["stacks"] += rss
                else:
                    out["anon"] += rss
            elif name.startswith("/memfd:") or name.startswith("/SYSV") or "/dev/shm" in name:
                out["shm"] += rss
            else:
                out["files"] += rss
    return out


def thread_names(pid):
    """Threads by name (their comm, digits folded: "gstrtpbin12" and
    "gstrtpbin3" count as "gstrtpbin#")."""
    names = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue  # ended meanwhile
        name = "".join("#" if c.isdigit() else c for c in name)
        while "##" in name:
            name = name.replace("##", "#")
        names[name] = names.get(name, 0) + 1
    return names


def fd_kinds(pid):
    """Open descriptors by kind: socket, pipe, eventfd, other anon inodes,
    memfd, device, file."""
    kinds = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:"):
            kind = "socket"
        elif target.startswith("pipe:"):
            kind = "pipe"
        elif target.startswith("anon_inode:"):
            kind = target[len("anon_inode:"):].strip("[]")
        elif target.startswith("/memfd:"):
            kind = "memfd"
        elif target.startswith("/dev/"):
            kind = "device"
        else:
            kind = "file"
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def grown(before, after):
    """The names whose count grew from `before` to `after` (dicts of
    counts), as "name a -> b" texts, largest growth first."""
    names = sorted(set(before) | set(after),
                   key=lambda n: before.get(n, 0) - after.get(n, 0))
    return ["%s %d -> %d" % (n, before.get(n, 0), after.get(n, 0))
            for n in names if after.get(n, 0) > before.get(n, 0)]


class Sample:
    def __init__(self, t, rss_kib, threads, fds, cpu_s, maps, thread_names=None,
                 fd_kinds=None):
        self.t = t
        self.rss_kib = rss_kib
        self.threads = threads
        self.fds = fds
        self.cpu_s = cpu_s
        self.maps = maps
        self.thread_names = thread_names or {}
        self.fd_kinds = fd_kinds or {}
        self.quiet = True  # no fault going on (set by the sampler)

    def row(self):
        m = self.maps
        return ("%.0f,%d,%d,%d,%.2f,%d,%d,%d,%d,%d,%d,%d" %
                (self.t, self.rss_kib, self.threads, self.fds, self.cpu_s, m.get("heap", 0),
                 m.get("arenas", 0), m.get("arena_count", 0), m.get("stacks", 0),
                 m.get("anon", 0), m.get("shm", 0), m.get("files", 0)))


HEADER = "t_s,rss_kib,threads,fds,cpu_s,heap_kib,arenas_kib,arena_count,stacks_kib,anon_kib,shm_kib,files_kib"


def sample(pid, t0, with_maps=True):
    """One Sample of process `pid`, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read().rsplit(")", 1)[1].split()
        cpu_s = (int(stat[11]) + int(stat[12])) / CLOCK_TICKS
        threads = int(stat[17])
        rss_kib = int(stat[21]) * PAGE_KIB
        fds = len(os.listdir("/proc/%d/fd" % pid))
        maps = smaps_breakdown(pid) if with_maps else {}
        names = thread_names(pid)
        kinds = fd_kinds(pid)
    except (OSError, IndexError, ValueError):
        return None
    return Sample(time.time() - t0, rss_kib, threads, fds, cpu_s, maps, names, kinds)


def line_fit(pts):
    """Least-squares line through (x, y) points: (slope, mean x, mean y);
    a slope of 0 where fewer than two distinct x."""
    n = len(pts)
    if n == 0:
        return 0.0, 0.0, 0.0
    mx = sum(p[0] for p in pts) / n
    my = sum(p[1] for p in pts) / n
    sxx = sum((p[0] - mx) ** 2 for p in pts)
    slope = 0.0 if sxx == 0 else sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx
    return slope, mx, my


def slope_mib_per_min(samples, from_s=0.0):
    """Least-squares slope of RSS (MiB per minute) over the samples from
    `from_s` seconds on."""
    return line_fit([(s.t / 60.0, s.rss_kib / 1024.0) for s in samples if s.t >= from_s])[0]


def slope_of(samples, key, from_s=0.0):
    """Slope (MiB per minute) of one mapping kind of the breakdown."""
    return line_fit([(s.t / 60.0, s.maps.get(key, 0) / 1024.0)
                     for s in samples if s.t >= from_s and s.maps])[0]


def slopes_by_kind(samples, from_s=0.0):
    """"kind slope" texts (MiB per hour) of each mapping kind."""
    return ["%s %+.2f" % (k, slope_of(samples, k, from_s) * 60)
            for k in ("heap", "arenas", "stacks", "anon", "shm", "files")]


def fitted_mib(samples, t):
    """RSS (MiB) at time t on the samples' least-squares line."""
    slope, mx, my = line_fit([(s.t / 60.0, s.rss_kib / 1024.0) for s in samples])
    return my + slope * (t / 60.0 - mx)


def load_samples(work):
    """The samples of the program's last process from a finished run's
    samples.csv and threads_fds.jsonl, and that process's pid and start."""
    names = {}
    path = os.path.join(work, "threads_fds.jsonl")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                j = json.loads(line)
                names[(j["pid"], j["t"])] = j
    rows = []
    with open(os.path.join(work, "samples.csv")) as f:
        header = f.readline().strip().split(",")
        for line in f:
            rows.append(dict(zip(header, line.strip().split(","))))
    if not rows:
        return [], 0, 0.0
    pid = int(rows[-1]["pid"])
    out = []
    for r in (r for r in rows if int(r["pid"]) == pid):
        t = float(r["t_s"])
        maps = {k[:-4]: int(r[k]) for k in r if k.endswith("_kib") and k != "rss_kib"}
        maps["arena_count"] = int(r["arena_count"])
        j = names.get((pid, round(t)), {})
        s = Sample(t, int(r["rss_kib"]), int(r["threads"]), int(r["fds"]), float(r["cpu_s"]),
                   maps, j.get("threads"), j.get("fds"))
        s.quiet = r["quiet"] == "1"
        out.append(s)
    # A later process started at most one sampling period before its first
    # sample; the first one with the run.
    return out, pid, 0.0 if int(rows[0]["pid"]) == pid else out[0].t
