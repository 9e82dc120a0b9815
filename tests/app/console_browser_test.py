#!/usr/bin/env python3
"""The console page in a real browser against the real program.

Starts fakecam (one camera), msgserver (an empty "videor" table), the korvel
program under Xvfb and headless chromium, driven over its DevTools pipe
(--remote-debugging-pipe: JSON messages ended by a NUL byte on fds 3 and 4).
Through the page it types a recording request for place 1 into the new
record form and clicks "add"; then msgserver's table holds the record, and
the "started" event the program journals for the camera appears in the
page's journal.

Then camera passwords: records whose addresses hold passwords with '@', '/',
':', '#', '?', percent-encoded characters or an IPv6 host show no part of
them anywhere in the page; an address edited in its row (the channel, with
the password masked) keeps its stored password. The control messages that
disrupt a workstation, fault injection and deletion ask first (answered
through DevTools): dismissed, nothing happens. At the end msgserver is
stopped and its database read for the stored address.

With --tls msgserver serves the console over HTTPS with a self-signed
certificate the test makes (openssl), which chromium is told to accept.

Exit status: 0 passed, 1 failed, 77 skipped (no chromium). With
--screenshot FILE it also saves the console (--tab: journal, tables or
workstations) as a PNG; with
--seed FILE it starts msgserver from that seed instead (its camera
addresses rtsp://127.0.0.1:8554/cam1 moved to the test camera).
"""

import argparse
import base64
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

STARTED = "Просмотр и запись камеры запущен"
CAMERA = "Ворота"
OBJECT = "Склад №5"
SKIP = 77
# The client context of the control interface over TLS (None: plain HTTP).
TLS = None

# An address edited in the console: its channel changes, its password stays.
SECRET_URL = "rtsp://admin:Secr3t!@10.0.0.5:554/Streaming/Channels/101"
EDITED_URL = "rtsp://admin:Secr3t!@10.0.0.5:554/Streaming/Channels/102"
# Addresses whose passwords the page must not show any part of.
SECRET_URLS = [
    SECRET_URL,
    "rtsp://admin:p@ss/w0rd@10.0.0.6:554/live",
    "rtsp://op:K3y:x#y?z@[::1]:554/a",
    "rtsp://u:Pct%2Fpw%40x@10.0.0.7/a",
]
SECRET_PARTS = ["Secr3t", "p@ss", "w0rd", "K3y", "x#y?z", "Pct", "%2Fpw"]
# No credentials, an '@' in the path: shown as it is.
PLAIN_URL = "rtsp://10.0.0.5:554/a@b"


def log(text):
    print(f"[{time.monotonic() - T0:6.1f}s] {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, check, seconds, step=0.25):
    end = time.monotonic() + seconds
    while True:
        try:
            value = check()
        except Exception:  # a peer not up yet answers nothing
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {seconds} s")
        time.sleep(step)


def http_json(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    scheme = "https" if TLS else "http"
    req = urllib.request.Request(f"{scheme}://127.0.0.1:{port}{path}", data=data, method=method)
    with urllib.request.urlopen(req, timeout=5, context=TLS) as r:
        return json.loads(r.read().decode())


def send_line(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(line.encode() + b"\n")
        return s.recv(4096).decode(errors="replace")


class Processes:
    """Children, stopped newest first: SIGTERM, then SIGKILL."""

    def __init__(self):
        self.children = []

    def start(self, name, argv, log_path, **kwargs):
        with open(log_path, "wb") as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    **kwargs)
        self.children.append((name, proc))
        return proc

    def stop_all(self):
        for name, _ in reversed(self.children):
            self.stop(name)

    def stop(self, name):
        for child, proc in self.children:
            if child == name and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


class DevTools:
    """Chromium's DevTools protocol over the pipe it was started with."""

    def __init__(self, to_browser, from_browser):
        self.to_browser, self.from_browser = to_browser, from_browser
        self.buffer = b""
        self.next_id = 0
        self.session = None
        self.dialogs = []  # the messages of the dialogs the page opened
        self.accept_dialogs = False

    def _send(self, method, params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def call(self, method, params=None, timeout=15):
        wanted = self._send(method, params)
        end = time.monotonic() + timeout
        while True:
            reply = self._read(end)
            if reply.get("method") == "Page.javascriptDialogOpening":
                # The page waits on it (a click that opened it included):
                # answered at once, as accept_dialogs says.
                self.dialogs.append(reply["params"]["message"])
                self._send("Page.handleJavaScriptDialog", {"accept": self.accept_dialogs})
                continue
            if reply.get("id") == wanted:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def _read(self, end):
        while b"\0" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("chromium did not answer")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise EOFError("chromium closed its pipe")
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def attach_page(self):
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True})["sessionId"]
        self.call("Page.enable")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector):
        """A mouse click in the middle of the element, as a user makes it."""
        box = self.evaluate(
            f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
            " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})

    def type_into(self, selector, text):
        self.click(selector)
        self.call("Input.insertText", {"text": text})


def make_certificate(work):
    """A self-signed certificate for 127.0.0.1 and its key; their paths."""
    cert, key = f"{work}/control-cert.pem", f"{work}/control-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def start_chromium(procs, work, extra_args=()):
    """Headless chromium with its DevTools pipe on fds 3 (in) and 4 (out)."""
    to_r, to_w = os.pipe()
    from_r, from_w = os.pipe()

    def pipes_on_3_and_4():
        # Moved above 4 first, so that neither dup2 overwrites the other.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_r, from_w)]
        os.dup2(high[0], 3)
        os.dup2(high[1], 4)

    argv = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--remote-debugging-pipe", f"--user-data-dir={work}/chromium-profile",
            "--window-size=1280,860", "--hide-scrollbars", *extra_args, "about:blank"]
    procs.start("chromium", argv, f"{work}/chromium.log", preexec_fn=pipes_on_3_and_4,
                close_fds=False)
    os.close(to_r)
    os.close(from_w)
    return DevTools(to_w, from_r)


def start_xvfb(procs, work):
    read_end, write_end = os.pipe()
    procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                         "-nolisten", "tcp"], f"{work}/xvfb.log", pass_fds=(write_end,))
    os.close(write_end)
    # The number, then a newline in a write of its own: closing the pipe
    # before that one would end Xvfb.
    number = b""
    end = time.monotonic() + 15
    while not number.endswith(b"\n"):
        left = end - time.monotonic()
        chunk = os.read(read_end, 64) if left > 0 and select.select([read_end], [], [], left)[0] else b""
        if not chunk:
            raise AssertionError("Xvfb did not name its display")
        number += chunk
    os.close(read_end)
    number = number.decode().strip()
    return ":" + number


def write_seed(work, camera_url, seed_from):
    if seed_from:
        with open(seed_from, encoding="utf-8") as f:
            text = f.read().replace("rtsp://127.0.0.1:8554/cam1", camera_url)
    else:
        fields = [{"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
                  {"name": "n_obj", "kind": 1}, {"name": "url", "kind": 2, "width": 256},
                  {"name": "name", "kind": 2, "width": 65}, {"name": "mesto", "kind": 1},
                  {"name": "nameobj", "kind": 2, "width": 129}]
        text = json.dumps({"tables": [{"name": "videor", "fields": fields, "records": []}]})
    path = f"{work}/seed.json"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def run(args, work, procs):
    global TLS
    ports = {name: free_port() for name in ("server", "control", "camera", "camera_control")}
    camera_url = f"rtsp://127.0.0.1:{ports['camera']}/cam1"
    control = ports["control"]

    procs.start("fakecam", [args.fakecam, "--control", str(ports["camera_control"]),
                            f"cam1={ports['camera']}/cam1"], f"{work}/fakecam.log", cwd=work)
    tls_options = []
    if args.tls:
        cert, key = make_certificate(work)
        tls_options = ["--control-tls-cert", cert, "--control-tls-key", key]
        TLS = ssl.create_default_context(cafile=cert)
    procs.start("msgserver", [args.msgserver, "--seed", write_seed(work, camera_url, args.seed),
                              "--data", f"{work}/srv", "--port", str(ports["server"]),
                              "--control-port", str(control), "-q", *tls_options],
                f"{work}/msgserver.log", cwd=work)
    wait_until("msgserver answers", lambda: http_json(control, "GET", "/status"), 20)
    wait_until("fakecam lists cam1",
               lambda: "cam1" in send_line(ports["camera_control"], "list"), 20)
    log("msgserver and fakecam are up")

    # The page forbids framing and outside sources; it works under that
    # policy below.
    scheme = "https" if args.tls else "http"
    with urllib.request.urlopen(f"{scheme}://127.0.0.1:{control}/", timeout=5, context=TLS) as r:
        policy = r.headers.get("Content-Security-Policy", "")
        assert "frame-ancestors 'none'" in policy, policy
        assert r.headers.get("X-Frame-Options") == "DENY", dict(r.headers)

    display = start_xvfb(procs, work)
    os.makedirs(f"{work}/work", exist_ok=True)
    with open(f"{work}/work/korvel.ini", "w", encoding="utf-8") as f:
        f.write(f"[Main]\nRecording=1\n[ServerHost]\nPort={ports['server']}\n")
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    procs.start("korvel", [args.korvel], f"{work}/korvel.log", cwd=f"{work}/work", env=env)

    def place_1_connected():
        return any(w["connected"] and w["logged_in"] and w["place"] == 1
                   for w in http_json(control, "GET", "/status")["workstations"])

    wait_until("the program logs in at place 1", place_1_connected, 30)
    log(f"the program runs on {display}")

    page = start_chromium(procs, work, ["--ignore-certificate-errors"] if args.tls else [])
    page.attach_page()
    page.call("Page.navigate", {"url": f"{scheme}://127.0.0.1:{control}/"})
    wait_until("the page shows the new record form of videor", lambda: page.evaluate(
        "document.querySelector('#add-fields [data-field=url]') !== null &&"
        " document.getElementById('add-table-name').textContent === 'videor'"), 15)
    log("the console is open")

    # The request, typed into the form and added with a click.
    for field, value in (("n_obj", "7"), ("url", camera_url), ("name", CAMERA),
                         ("mesto", "1"), ("nameobj", OBJECT)):
        page.type_into(f"#add-fields [data-field={field}]", value)
    page.click("#add-record")

    def added_record():
        records = http_json(control, "GET", "/tables/videor")["records"]
        return next((r for r in records if r["name"] == CAMERA and r["p_d"] == 0), None)

    record = wait_until("msgserver's videor holds the record", added_record, 10)
    assert record["url"] == camera_url and record["mesto"] == 1 and record["n_obj"] == 7, record
    assert record["nameobj"] == OBJECT, record
    wait_until("the page's grid shows the record", lambda: page.evaluate(
        f"document.getElementById('grid').textContent.includes({json.dumps(CAMERA)})"), 10)
    log(f"record {record['n_abs']} is in videor")

    page.click('.tab[data-tab="journal"]')
    row_with_start = (
        "[...document.querySelectorAll('#journal tbody tr')].some(r =>"
        f" r.textContent.includes({json.dumps(STARTED)}) &&"
        f" r.textContent.includes({json.dumps(CAMERA)}))")
    wait_until("the page's journal shows the camera's start", lambda: page.evaluate(row_with_start),
               40, step=0.5)
    log("the journal shows the start of the camera")

    check_passwords(page, control)
    check_confirmations(page, control, record["n_abs"])

    if args.screenshot:
        page.click(f'.tab[data-tab="{args.tab}"]')
        time.sleep(1.5)  # the header's next status poll
        shot = page.call("Page.captureScreenshot", {"format": "png"})
        with open(args.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        log(f"screenshot {args.screenshot}")

    procs.stop("msgserver")
    stored = stored_addresses(work)
    assert EDITED_URL in stored, f"the stored address lost its password: {stored}"
    assert SECRET_URL not in stored, "the edit was not stored"
    log("the database holds the edited address with its password")


def page_texts(page):
    """Everything the page holds as text: what it shows, its inputs and its state."""
    return page.evaluate(
        "document.documentElement.outerHTML + document.body.innerText +"
        " [...document.querySelectorAll('input')].map(i => i.value).join(' ') +"
        " JSON.stringify(state)")


def check_passwords(page, control):
    added = [http_json(control, "POST", "/tables/videor/records",
                       {"n_obj": 8, "url": url, "name": f"Секрет {i}", "mesto": 2,
                        "nameobj": OBJECT})
             for i, url in enumerate(SECRET_URLS + [PLAIN_URL])]
    page.click('.tab[data-tab="tables"]')
    page.click("#reload-table")
    masked = "rtsp://admin:***@10.0.0.5:554/Streaming/Channels/101"
    wait_until("the grid shows the added addresses", lambda: page.evaluate(
        f"document.getElementById('grid').textContent.includes({json.dumps(masked)}) &&"
        f" document.getElementById('grid').textContent.includes({json.dumps(PLAIN_URL)})"), 10)
    shown = page_texts(page)
    for part in SECRET_PARTS:
        assert part not in shown, f"the page shows {part!r} of a password"
    for masked_url in ("rtsp://admin:***@10.0.0.6:554/live", "rtsp://op:***@[::1]:554/a",
                       "rtsp://u:***@10.0.0.7/a"):
        assert masked_url in shown, f"{masked_url} is not shown"
    log("no part of any password is in the page")

    # The channel of the masked address changes in its row.
    row = f'#grid tr[data-n-abs="{added[0]["n_abs"]}"]'
    page.click(f"{row} td.actions button.secondary")
    url_input = f"{row} input[data-field=url]"
    wait_until("the row is edited", lambda: page.evaluate(
        f"document.querySelector({json.dumps(url_input)}) !== null"), 5)
    assert page.evaluate(f"document.querySelector({json.dumps(url_input)}).value") == masked
    page.click(url_input)
    page.evaluate(f"document.querySelector({json.dumps(url_input)}).select()")
    page.call("Input.insertText", {"text": masked.replace("/101", "/102")})
    page.click(f"{row} td.actions button")  # save
    edited_masked = masked.replace("/101", "/102")
    wait_until("the grid shows the edited address", lambda: page.evaluate(
        f"document.querySelector({json.dumps(row)}).textContent.includes("
        f"{json.dumps(edited_masked)}) && state.editing === null"), 10)
    assert not any(part in page_texts(page) for part in SECRET_PARTS)
    log("the address was edited in its row")
    return added


def check_confirmations(page, control, n_abs):
    """Each disruptive action asks; dismissed, nothing happens."""
    page.accept_dialogs = False
    page.click('.tab[data-tab="workstations"]')
    ws = next(w for w in http_json(control, "GET", "/status")["workstations"]
              if w["connected"] and w["place"] == 1)
    article = f'#ws-list article[data-ws="{ws["id"]}"]'
    wait_until("the workstation is listed", lambda: page.evaluate(
        f"document.querySelector({json.dumps(article)}) !== null"), 10)
    asked = len(page.dialogs)
    for message in ("msgReconnect", "msgDropAndClear"):
        page.click(f'{article} button[data-message="{message}"]')
        assert len(page.dialogs) == asked + 1 and message in page.dialogs[-1], page.dialogs
        asked += 1
    # Clicked as a user does: the change holds the form against the status
    # polls (set from script, the box could be rebuilt unticked before the
    # button's click, which then had no fault to confirm).
    page.click(f'{article} input[data-fault="silent"]')
    assert page.evaluate(f"document.querySelector('{article} input[data-fault=silent]').checked")
    page.click(f'{article} button[data-action="faults"]')
    assert len(page.dialogs) == asked + 1, page.dialogs
    asked += 1
    toast = page.evaluate("document.getElementById('toast').hidden ? '' :"
                          " document.getElementById('toast').textContent")
    assert "msg" not in toast and "Сбои" not in toast, toast
    now = next(w for w in http_json(control, "GET", "/status")["workstations"]
               if w["id"] == ws["id"])
    assert now["connected"] and not now["faults"]["silent"], now
    page.click('.tab[data-tab="tables"]')
    page.click(f'#grid tr[data-n-abs="{n_abs}"] button.danger')
    assert len(page.dialogs) == asked + 1 and str(n_abs) in page.dialogs[-1], page.dialogs
    records = http_json(control, "GET", "/tables/videor")["records"]
    assert any(r["n_abs"] == n_abs and r["p_d"] == 0 for r in records), records
    log(f"{len(page.dialogs)} confirmations asked, none taken")
    # Accepted, the message goes.
    page.accept_dialogs = True
    page.click('.tab[data-tab="workstations"]')
    page.click(f'{article} button[data-message="msgReconnect"]')
    wait_until("the page says msgReconnect went", lambda: "msgReconnect" in page.evaluate(
        "document.getElementById('toast').textContent"), 10)


def stored_addresses(work):
    """The texts of msgserver's database (read once it has stopped)."""
    with sqlite3.connect(f"file:{work}/srv/tables.sqlite?mode=ro", uri=True) as db:
        rows = db.execute("SELECT bytes FROM record_values WHERE bytes IS NOT NULL").fetchall()
    return [bytes(r[0]).decode("cp1251", errors="replace") for r in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--msgserver", required=True)
    parser.add_argument("--fakecam", required=True)
    parser.add_argument("--korvel", required=True)
    parser.add_argument("--seed")
    parser.add_argument("--screenshot")
    parser.add_argument("--tab", default="journal", choices=["tables", "workstations", "journal"],
                        help="the tab the screenshot shows")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    parser.add_argument("--tls", action="store_true",
                        help="serve the console over HTTPS with a certificate made for the test")
    args = parser.parse_args()
    if shutil.which("chromium") is None:
        print("SKIP: chromium is not installed (scripts/setup.sh installs it)")
        return SKIP
    for tool in ("Xvfb",) + (("openssl",) if args.tls else ()):
        if shutil.which(tool) is None:
            print(f"FAILED: {tool} is missing (scripts/setup.sh installs it)")
            return 1
    work = tempfile.mkdtemp(prefix="korvel_console_")
    procs = Processes()
    ok = False
    try:
        run(args, work, procs)
        ok = True
    except Exception as e:  # every failure is reported with the logs to read
        print(f"FAILED: {e}")
        for name in ("msgserver", "korvel", "chromium", "fakecam"):
            path = f"{work}/{name}.log"
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail = f.read()[-1500:]
                print(f"--- {path} (end) ---\n{tail}")
    finally:
        procs.stop_all()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"working folder kept: {work}")
    return 0 if ok else 1


T0 = time.monotonic()
if __name__ == "__main__":
    sys.exit(main())
