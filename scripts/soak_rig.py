"""The processes of a soak run: the message server, one fakecam per camera
(so that one camera can be frozen with SIGSTOP), Xvfb and the program, each
started, stopped and killed on demand, and the HTTP control interface of the
message server. Standard library only."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

PLACE = 1


def free_port_block(count, start, stop=60000):
    """The first port p >= start such that p .. p+count-1 are all free."""
    p = start
    while p + count < stop:
        ok = True
        for q in range(p, p + count):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", q))
                except OSError:
                    ok = False
                    p = q + 1
                    break
        if ok:
            return p
    raise RuntimeError("no block of %d free ports" % count)


def free_display():
    for n in range(150, 550):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise RuntimeError("no free X display number")


class Camera:
    def __init__(self, index, port, control_port, size, fps):
        self.index = index
        self.name = "cam%d" % index
        self.port = port
        self.control_port = control_port
        self.size = size
        self.fps = fps
        self.proc = None
        self.state = "down"  # running, stopped (stream off), frozen (SIGSTOP)

    @property
    def url(self):
        return "rtsp://127.0.0.1:%d/%s" % (self.port, self.name)

    @property
    def title(self):
        return "Камера %d" % self.index


class Rig:
    def __init__(self, build, work, cameras=16, size="320x180", fps=10, log=print,
                 port_base=24543):
        self.build = build
        self.work = work
        self.log = log
        os.makedirs(work, exist_ok=True)
        self.clear_previous_run()
        # Ports are taken once: a camera stopped by a fault frees its port,
        # so two rigs on one machine need port bases apart (--port-base).
        self.server_port = free_port_block(2, port_base)
        self.control_port = self.server_port + 1
        cam_base = free_port_block(2 * cameras, port_base + 1011)
        self.cameras = [Camera(i + 1, cam_base + i, cam_base + cameras + i, size, fps)
                        for i in range(cameras)]
        self.server = None
        self.xvfb = None
        self.korvel = None
        self.display = None
        self.server_starts = 0
        self.request_numbers = {}  # camera index -> n_abs of its first request
        self.korvel_starts = 0

    # ---- message server ------------------------------------------------

    def start_server(self):
        self.server_starts += 1
        out = open(os.path.join(self.work, "msgserver.log"), "ab")
        self.server = subprocess.Popen(
            [os.path.join(self.build, "msgserver/msgserver"),
             "--data", os.path.join(self.work, "msgserver-data"),
             "--port", str(self.server_port), "--control-port", str(self.control_port), "-q"],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.server.poll() is not None:
                raise RuntimeError("msgserver ended at its start; see msgserver.log")
            try:
                self.http("GET", "/status")
                return
            except (OSError, urllib.error.URLError):
                time.sleep(0.2)
        raise RuntimeError("msgserver's control interface did not answer within 20 s")

    def stop_server(self, kill=False):
        if self.server is None:
            return
        self.server.send_signal(signal.SIGKILL if kill else signal.SIGTERM)
        try:
            self.server.wait(15)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server = None

    def http(self, method, path, body=None, timeout=10):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.control_port, path),
                                     data=data, method=method)
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read().decode() or "null")

    # ---- cameras -------------------------------------------------------

    def start_camera(self, cam):
        out = open(os.path.join(self.work, "fakecam-%s.log" % cam.name), "ab")
        camera_arg = "%s=%d/%s,size=%s,fps=%d" % (cam.name, cam.port, cam.name, cam.size, cam.fps)
        cam.proc = subprocess.Popen(
            [os.path.join(self.build, "fakecam/fakecam"), "--control", str(cam.control_port),
             "--bitrate", "200", camera_arg],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if cam.proc.poll() is not None:
                raise RuntimeError("fakecam %s ended at its start" % cam.name)
            try:
                self.camera_command(cam, "list")
                cam.state = "running"
                return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("fakecam %s did not answer within 20 s" % cam.name)

    def camera_command(self, cam, verb):
        with socket.create_connection(("127.0.0.1", cam.control_port), timeout=10) as s:
            s.sendall(("%s %s\n" % (verb, cam.name)).encode())
            reply = b""
            while not (reply.endswith(b"ok\n") or b"error" in reply):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        if b"error" in reply:
            raise RuntimeError("fakecam %s: %s" % (cam.name, reply.decode(errors="replace")))
        return reply.decode(errors="replace")

    def stop_stream(self, cam):
        self.camera_command(cam, "stop")
        cam.state = "stopped"

    def start_stream(self, cam):
        self.camera_command(cam, "start")
        cam.state = "running"

    def freeze(self, cam):
        cam.proc.send_signal(signal.SIGSTOP)
        cam.state = "frozen"

    def thaw(self, cam):
        cam.proc.send_signal(signal.SIGCONT)
        cam.state = "running"

    # ---- requests ------------------------------------------------------

    def add_request(self, cam):
        r = self.http("POST", "/tables/videor/records",
                      {"n_obj": 900 + cam.index, "url": cam.url, "name": cam.title,
                       "mesto": PLACE, "nameobj": "Объект %d" % cam.index})
        return r

    def requests(self):
        """n_abs of this place's live requests, by camera URL."""
        table = self.http("GET", "/tables/videor")
        out = {}
        for rec in table.get("records", []):
            deleted = int(rec.get("p_d") or 0) & 1
            if rec.get("mesto") == PLACE and not deleted and rec.get("url"):
                out.setdefault(rec["url"], []).append(rec.get("n_abs"))
        return out

    def remove_request(self, n_abs):
        return self.http("DELETE", "/tables/videor/records/%d" % n_abs)

    # ---- display and program -------------------------------------------

    def start_xvfb(self):
        n = free_display()
        self.display = ":%d" % n
        out = open(os.path.join(self.work, "xvfb.log"), "ab")
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while not os.path.exists("/tmp/.X11-unix/X%d" % n):
            if time.time() > deadline or self.xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not open %s" % self.display)
            time.sleep(0.2)

    def write_ini(self):
        with open(os.path.join(self.work, "korvel.ini"), "w") as f:
            f.write("[Main]\nRecording=1\nStoragePath=storage\\\nDFSM=0\n[main]\n"
                    "VideoPlace=%d\nPlace=%d\n[ServerHost]\nAddress=127.0.0.1\nPort=%d\n"
                    % (PLACE, PLACE, self.server_port))

    def start_korvel(self, wrapper=(), env_extra=None):
        self.korvel_starts += 1
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        env.update(env_extra or {})
        out = open(os.path.join(self.work, "korvel.log"), "ab")
        self.korvel = subprocess.Popen(list(wrapper) + [os.path.join(self.build, "app/gui/korvel")],
                                       cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT)

    def kill_korvel(self):
        self.korvel.send_signal(signal.SIGKILL)
        self.korvel.wait()

    def stop_korvel(self):
        if self.korvel is None or self.korvel.poll() is not None:
            return
        self.korvel.send_signal(signal.SIGTERM)
        try:
            self.korvel.wait(60)
        except subprocess.TimeoutExpired:
            self.log("the program did not end within 60 s of SIGTERM; killed")
            self.korvel.kill()
            self.korvel.wait()

    # ---- the whole ----------------------------------------------------

    def clear_previous_run(self):
        """A run starts from nothing: a message server database left by an
        earlier run holds the cameras at that run's ports, and its
        recordings and journal would be checked as this run's."""
        for name in os.listdir(self.work):
            path = os.path.join(self.work, name)
            if name in ("msgserver-data", "storage", "temp"):
                shutil.rmtree(path, ignore_errors=True)
            elif name.endswith((".log", ".json", ".csv", ".ini")):
                os.remove(path)

    def start_all(self, korvel_wrapper=(), env_extra=None):
        self.start_server()
        for cam in self.cameras:
            self.start_camera(cam)
        self.request_numbers = {cam.index: self.add_request(cam)["n_abs"] for cam in self.cameras}
        self.start_xvfb()
        self.write_ini()
        self.start_korvel(korvel_wrapper, env_extra)

    def stop_all(self):
        for cam in self.cameras:
            if cam.proc is not None and cam.state == "frozen":
                cam.proc.send_signal(signal.SIGCONT)
        try:
            self.stop_korvel()
        finally:
            for p in [self.xvfb] + [c.proc for c in self.cameras] + [self.server]:
                if p is not None and p.poll() is None:
                    p.terminate()
            for p in [self.xvfb] + [c.proc for c in self.cameras] + [self.server]:
                if p is not None:
                    try:
                        p.wait(15)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
            self.server = None
