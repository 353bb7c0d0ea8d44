#!/usr/bin/env python3
"""The pages of txview html as a browser shows them: headless Chromium, driven
over its DevTools pipe, loads each page, and the test checks that no console
error came, that the header panel holds the mail's fields and that every
picture decoded. The frames that hold a mail's HTML are followed too (each
is a target of its own, attached to before it starts): a table of hostile
HTML, each case in the page of a mail made with Python's email, must run no
script (a marker any script would set stays unset, in the page and in the
frame), make no request but for data: URIs (the Network domain of the page
and of every frame) and not navigate; pictures from the web load only with
--remote-images, from a loopback server the test starts. Screenshots of a
newsletter, an Outlook mail and a forwarded message, light and dark, 1280
and 400 pixels wide, are checked for their size and for a frame that fits
its mail; each goes to $TXF_SCREENSHOT_DIR when it is set.

Run by CTest: html_browser_test.py. The program comes from $TXVIEW, the
samples from $TXF_SOURCE_DIR/examples; TXF_SKIP_BROWSER=1 skips the test.
Also: html_browser_test.py --shot FILE OUT.png [--dark] [--width N] [txview
options] makes the screenshot of one page (the pictures of the docs are made
so).
"""
import base64
import binascii
import ctypes
import email
import email.message
import email.policy
import http.server
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import threading
import time
import unittest
import zlib

TXVIEW = os.environ.get("TXVIEW", "")
SOURCE = os.environ.get("TXF_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")
SHOTS = os.environ.get("TXF_SCREENSHOT_DIR", "")
TIMEOUT = 30  # seconds for any one answer of the browser
WIDTH = 900

# Everything that could reach out is off; the proxy is a closed port on this
# machine and every host name fails to resolve: only the test's own server,
# on the loopback address, answers.
FLAGS = ["--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-extensions", "--metrics-recording-only",
         "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--no-pings",
         "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,IsolateSandboxedIframes",
         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9", "--mute-audio",
         "--hide-scrollbars", "--force-device-scale-factor=1", f"--window-size={WIDTH},800",
         "--remote-debugging-pipe"]


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium with a throw-away profile, spoken to over fds 3 and 4:
    JSON messages ended by NUL. A page's frames run in its own process (a
    sandboxed frame would get one of its own, whose first requests go
    unseen), so that the page's Network domain sees every request of its
    frames; each frame is spoken to in its own execution context."""

    def __init__(self):
        exe = shutil.which("chromium")
        if exe is None:
            raise BrowserError("chromium is not on PATH (Debian's package chromium; ./build.sh deps installs it)")
        self.profile = tempfile.mkdtemp(prefix="txview-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Out of the way of 3 and 4, which the child gets them as.
        high = [os.dup2(fd, 20 + i) for i, fd in enumerate((to_browser_r, from_browser_w))]
        os.close(to_browser_r)
        os.close(from_browser_w)
        flags = FLAGS + [f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses to run as root
        self.log = open(os.path.join(self.profile, "..", os.path.basename(self.profile) + ".log"), "w+b")

        def fds():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)
            # Should this test itself be killed (a CTest timeout), the browser
            # dies with it; the wrapper script execs the browser, which keeps this.
            ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

        self.proc = subprocess.Popen([exe, *flags, "about:blank"], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, pass_fds=(3, 4), preexec_fn=fds,
                                     start_new_session=True)
        for fd in high:
            os.close(fd)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None
        self.frames = []  # the execution contexts of the page's frames
        self.requests = []  # (session, URL) of every request the page and its frames made
        self.pages = 0  # pages (windows, tabs) the browser opened

    def close(self):
        try:
            if self.proc.poll() is None:
                try:
                    self.send("Browser.close", session=False, wait=False)
                    self.proc.wait(timeout=5)
                except (OSError, subprocess.TimeoutExpired, BrowserError):
                    pass
        finally:
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, 9)  # its own session: the wrapper and every child
                self.proc.wait()
            else:
                try:
                    os.killpg(self.proc.pid, 9)  # children the browser left
                except ProcessLookupError:
                    pass
            for fd in (self.to_browser, self.from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            log_path = self.log.name
            self.log.close()
            os.unlink(log_path)
            shutil.rmtree(self.profile, ignore_errors=True)

    def browser_log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def _message(self, deadline=None, idle=None):
        """The next message; None when idle seconds pass without one."""
        deadline = deadline or time.monotonic() + TIMEOUT
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError(f"no answer from chromium within {TIMEOUT} s")
            ready, _, _ = select.select([self.from_browser], [], [], min(left, idle) if idle else left)
            if not ready:
                if idle:
                    return None
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("chromium ended: " + self.browser_log())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        m = json.loads(message)
        self._watch(m)
        return m

    def _write(self, method, params, session):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def _watch(self, m):
        """What every message tells: a request, a page opened, a target
        that runs apart from the page."""
        method, p = m.get("method"), m.get("params", {})
        if method == "Target.attachedToTarget" and p["targetInfo"]["type"] == "iframe":
            raise BrowserError("a frame runs in a process of its own: its requests cannot all be followed")
        if method == "Network.requestWillBeSent":
            self.requests.append((m.get("sessionId"), p["request"]["url"]))
        elif method == "Target.targetCreated" and p["targetInfo"]["type"] == "page":
            self.pages += 1

    def send(self, method, params=None, session=True, wait=True):
        """A command to the page (session True), the browser (False) or the
        session named."""
        sid = self.session if session is True else session or None
        wanted = self._write(method, params, sid)
        if not wait:
            return None
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = self._message(deadline)
            if m.get("id") == wanted:
                if "error" in m:
                    raise BrowserError(f"{method}: {m['error']}")
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        for i, m in enumerate(self.events):
            if m.get("method") == method and m.get("sessionId") == self.session:
                return self.events.pop(i)
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = self._message(deadline)
            if m.get("method") == method and m.get("sessionId") == self.session:
                return m
            self.events.append(m)

    def settle(self, seconds=0.1):
        """Takes what comes until nothing has for a while (a refresh, a late
        load), at most a second."""
        end = time.monotonic() + 1
        while time.monotonic() < end:
            m = self._message(idle=seconds)
            if m is None:
                return
            self.events.append(m)

    def open_tab(self):
        self.send("Target.setDiscoverTargets", {"discover": True}, session=False)
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network"):
            self.send(domain + ".enable")
        self.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})
        self.size(WIDTH)
        self.pages = 0

    def size(self, width, dark=False):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        self.send("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})

    def load(self, path):
        """Opens the page; answers the errors it and its frames reported
        while loading."""
        self.events.clear()
        self.requests.clear()
        self.frames = []
        self.url = "file://" + os.path.abspath(path)
        self.send("Page.navigate", {"url": self.url})
        self.wait_event("Page.loadEventFired")
        self.settle()
        # The frames of the page, each in its default execution context.
        contexts = {}
        for m in self.events:
            if m.get("method") == "Runtime.executionContextCreated":
                context = m["params"]["context"]
                if context.get("auxData", {}).get("isDefault"):
                    contexts[context["auxData"]["frameId"]] = context["id"]

        def children(tree):
            for child in tree.get("childFrames", []):
                yield child["frame"]["id"]
                yield from children(child)
        frame_ids = list(children(self.send("Page.getFrameTree")["frameTree"]))
        self.frames = [contexts.get(f) for f in frame_ids]
        errors = []
        for m in self.events:
            method, p = m.get("method"), m.get("params", {})
            if method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                errors.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif method == "Runtime.exceptionThrown":
                errors.append("exception: " + p["exceptionDetails"].get("text", ""))
            elif method == "Log.entryAdded" and p["entry"].get("level") == "error":
                errors.append("log: " + p["entry"].get("text", ""))
        return errors

    def navigations(self):
        """The frames that went elsewhere once loaded: (session, URL)."""
        return [(m.get("sessionId"), m["params"]["frame"]["url"]) for m in self.events
                if m.get("method") == "Page.frameNavigated" and
                m["params"]["frame"]["url"] not in (self.url, "about:srcdoc", "about:blank")]

    def evaluate(self, expression, context=None, wait_promise=False):
        """The value of expression in the page, or in the execution context
        given (a frame's)."""
        params = {"expression": expression, "returnByValue": True, "awaitPromise": wait_promise}
        if context is not None:
            params["contextId"] = context
        r = self.send("Runtime.evaluate", params)
        if "exceptionDetails" in r:
            raise BrowserError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def screenshot(self, out, width=WIDTH):
        # Every frame painted first: two frames of the page's rendering.
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))", wait_promise=True)
        height = self.evaluate("Math.ceil(document.documentElement.scrollHeight)")
        shot = self.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": width, "height": min(height, 4000), "scale": 1}})
        data = base64.b64decode(shot["data"])
        with open(out, "wb") as f:
            f.write(data)
        return data


PAGE_FACTS = """JSON.stringify({
  panel: (document.querySelector('header.fields') || {}).innerText || null,
  text: (document.querySelector('div.text') || {}).innerText || null,
  images: [...document.images].map(i => ({alt: i.alt, complete: i.complete, width: i.naturalWidth})),
  cards: document.querySelectorAll('.card').length,
  active: document.querySelectorAll('script, object, embed, base, form, meta[http-equiv=refresh]').length,
  frames: [...document.querySelectorAll('iframe')].map(f => [f.getAttribute('sandbox'), f.hasAttribute('src'),
                                                          f.clientWidth, f.clientHeight]),
  handlers: [...document.querySelectorAll('*')].filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
  links: [...document.querySelectorAll('a[href], img[src]')].map(e => e.getAttribute('href') || e.getAttribute('src')),
  pwned: window.pwned !== undefined || document.documentElement.dataset.pwned !== undefined
})"""

# What a frame's document holds: anything that could run, load, send or
# navigate; the marker any script would set; its pictures; how tall its
# content is.
FRAME_FACTS = """JSON.stringify({
  url: location.href,
  pwned: window.pwned !== undefined || document.documentElement.dataset.pwned !== undefined,
  active: [...document.querySelectorAll('script, iframe, frame, frameset, object, embed, applet, form, input, ' +
      'button, textarea, select, base, link, meta[http-equiv=refresh i], svg, math, template, noscript, audio, ' +
      'video, source, track, portal, isindex')].map(e => e.tagName),
  attributes: [...document.querySelectorAll('*')].flatMap(e => [...e.attributes].filter(a =>
      /^on/i.test(a.name) || a.name === 'srcdoc' ||
      (/^(href|src|action|formaction|data|poster|srcset|background|xlink:href|ping|longdesc|lowsrc|dynsrc)$/i
        .test(a.name) && !/^(https?:|mailto:|data:image[/](png|jpeg|gif|webp|bmp);base64,)/i.test(a.value.trim()))
    ).map(a => e.tagName + ' ' + a.name + '=' + a.value.slice(0, 60))),
  images: [...document.images].map(i => ({src: i.src.slice(0, 40), complete: i.complete, width: i.naturalWidth})),
  text: document.body.innerText,
  height: Math.ceil(document.body.getBoundingClientRect().bottom + parseFloat(getComputedStyle(document.body).marginBottom))
})"""


def txview(*args, cwd=None):
    r = subprocess.run([TXVIEW, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"txview {' '.join(args)}: {r.stderr.decode(errors='replace')}")


def mail_fields(path):
    """The header fields of the panel, decoded as Python's email reads them
    (the date as written: Python would write it anew)."""
    with open(path, "rb") as f:
        data = f.read()
    decoded = email.message_from_bytes(data, policy=email.policy.default)
    written = email.message_from_bytes(data, policy=email.policy.compat32)
    return [str(decoded[k]) for k in ("From", "To", "Cc", "Subject") if decoded[k]] + [str(written["Date"])]


def plain_text(path):
    """The plain text of a mail as Python's email reads it."""
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default).get_body(("plain",)).get_content()


def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(rgb) * width) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def message(subject, sender="Eve <eve@example.org>", to="Anna Müller <anna@example.de>"):
    m = email.message.EmailMessage(policy=email.policy.default)
    m["From"] = sender
    m["To"] = to
    m["Subject"] = subject
    m["Date"] = "Tue, 15 Dec 2026 09:30:00 +0100"
    return m


def html_mail(html, subject="A mail"):
    """A mail as mailers send one: a plain text and its HTML alternative."""
    m = message(subject)
    m.set_content("This mail is best read as HTML.\n")
    m.add_alternative(html, subtype="html")
    return m.as_bytes()


def outlook_mail():
    """A reply as Outlook writes it: Word's HTML (MsoNormal paragraphs, a
    table of them, conditional comments, a VML namespace) and the plain
    text in a multipart/alternative, in a multipart/related with the
    signature's logo by Content-ID, in a multipart/mixed with a PDF."""
    html = """<html xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office">
<head><meta http-equiv=Content-Type content="text/html; charset=utf-8"><style><!--
p.MsoNormal, li.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;}
a:link {color:#0563C1; text-decoration:underline;}
--></style><!--[if gte mso 9]><xml><o:shapedefaults v:ext="edit" spidmax="1026" /></xml><![endif]--></head>
<body lang=DE link="#0563C1" style="word-wrap:break-word"><div class=WordSection1>
<p class=MsoNormal>Hallo Jonas,<o:p></o:p></p><p class=MsoNormal><o:p>&nbsp;</o:p></p>
<p class=MsoNormal>anbei das Angebot, wie besprochen. Die Preise gelten bis Ende Januar.<o:p></o:p></p>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 style='border-collapse:collapse;border:none'>
<tr><td width=240 valign=top style='padding:0cm 5.4pt'><p class=MsoNormal><b>Position<o:p></o:p></b></p></td>
<td width=80 valign=top style='padding:0cm 5.4pt'><p class=MsoNormal><b>Menge<o:p></o:p></b></p></td>
<td width=100 valign=top style='padding:0cm 5.4pt'><p class=MsoNormal><b>Preis<o:p></o:p></b></p></td></tr>
<tr><td style='padding:0cm 5.4pt'><p class=MsoNormal>Schrauben M4 &times; 20<o:p></o:p></p></td>
<td style='padding:0cm 5.4pt'><p class=MsoNormal>500<o:p></o:p></p></td>
<td style='padding:0cm 5.4pt'><p class=MsoNormal>42,00 &euro;<o:p></o:p></p></td></tr>
<tr><td style='padding:0cm 5.4pt'><p class=MsoNormal>Muttern M4<o:p></o:p></p></td>
<td style='padding:0cm 5.4pt'><p class=MsoNormal>500<o:p></o:p></p></td>
<td style='padding:0cm 5.4pt'><p class=MsoNormal>18,50 &euro;<o:p></o:p></p></td></tr></table>
<p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>Viele Gr&uuml;&szlig;e<o:p></o:p></p>
<p class=MsoNormal>Anna M&uuml;ller<o:p></o:p></p>
<p class=MsoNormal><img width=120 height=36 src="cid:image001.png@01DB4F2A.3C5E7A10" alt="M&uuml;ller &amp; Partner"><o:p></o:p></p>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<div style='border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm'>
<p class=MsoNormal><b>Von:</b> Jonas Berg &lt;jberg@example.net&gt;<br><b>Gesendet:</b> Montag, 14. Dezember 2026 17:02<br>
<b>An:</b> Anna M&uuml;ller &lt;anna.mueller@example.de&gt;<br><b>Betreff:</b> Angebot<o:p></o:p></p></div>
<p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>Hallo Anna, kannst du mir ein Angebot schicken?<o:p></o:p></p>
</div></body></html>"""
    alternative = email.message.EmailMessage(policy=email.policy.default)
    alternative.set_content("Hallo Jonas,\n\nanbei das Angebot, wie besprochen.\n\nViele Grüße\nAnna Müller\n")
    alternative.add_alternative(html, subtype="html")
    logo = email.message.EmailMessage(policy=email.policy.default)
    logo.set_content(png(120, 36, (180, 30, 40)), "image", "png", cid="<image001.png@01DB4F2A.3C5E7A10>",
                     filename="image001.png", disposition="inline")
    related = email.message.EmailMessage(policy=email.policy.default)
    related["Content-Type"] = "multipart/related"
    related.set_payload([alternative, logo])
    pdf = email.message.EmailMessage(policy=email.policy.default)
    pdf.set_content(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application", "pdf", filename="Angebot 4711.pdf")
    m = message("AW: Angebot Nr. 4711", sender="Müller, Anna <anna.mueller@example.de>",
                to="Jonas Berg <jberg@example.net>")
    m["MIME-Version"] = "1.0"
    m["Content-Type"] = "multipart/mixed"
    m.set_payload([related, pdf])
    return m.as_bytes()


def forwarded_mail():
    """A message forwarded as an attachment, with a note above it that
    quotes, and the forwarded one with its own HTML."""
    inner = message("Tickets for Saturday", sender="Jonas Berg <jberg@example.net>")
    inner.set_content("Hi Anna,\n\nI got us two tickets for Saturday: https://tickets.example/order/991\n\n-- \nJonas\n")
    inner.add_alternative("<p>Hi Anna,</p><p>I got us two <b>tickets</b> for Saturday, see "
                          "<a href='https://tickets.example/order/991'>the order</a>.</p><p>-- <br>Jonas</p>",
                          subtype="html")
    m = message("Fwd: Tickets for Saturday", sender="Anna Müller <anna@example.de>", to="Zoë <zoe@example.org>")
    m.set_content("Zoë, see below: it is this Saturday.\n\n> Did you get the tickets?\n>> Not yet, tomorrow.\n\n"
                  "Anna\n\n-- \nAnna Müller · https://anna.example\n")
    m.add_attachment(inner)
    return m.as_bytes()


class Loopback:
    """An HTTP server on this machine's loopback address that counts what is
    asked of it: a picture for a path ending in .png, nothing for the rest."""

    def __init__(self):
        hits = self.hits = []
        picture = png(16, 16, (20, 160, 60))

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = picture if self.path.endswith(".png") else b""
                self.send_response(200 if body else 204)
                self.send_header("Content-Type", "image/png" if body else "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_port}"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# Whatever a script would do: set a marker in its own window and in the page.
JS = "window.pwned=1;document.documentElement.dataset.pwned=1;top.pwned=1"
PIXEL = base64.b64encode(png(1, 1, (0, 0, 0))).decode()

# Hostile HTML, each case the HTML part of a mail of its own: {js} is a
# script, {srv} the loopback server, which nothing may reach.
HOSTILE_HTML = [
    # script, in every spelling
    ("script", "<script>{js}</script>"),
    ("script in capitals", "<SCRIPT>{js}</SCRIPT>"),
    ("script with a type", '<ScRiPt type="text/javascript">{js}</sCrIpT>'),
    ("script module", '<script type="module">{js}</script>'),
    ("script from a data: URI", '<script src="data:text/javascript,{js}"></script>'),
    ("script from the web", '<script src="{srv}/script.js"></script>'),
    ("script with a slash", "<script/x>{js}</script>"),
    ("script split by a script", "<scr<script>ipt>{js}</scr</script>ipt>"),
    ("script behind a less-than", "<<script>script>{js}<</script>/script>"),
    ("script never closed", "<script>{js}"),
    ("script with line ends in its tags", "<script\n>{js}</script\n>"),
    ("script escaped and not", "&lt;script&gt;{js}&lt;/script&gt;<script>{js}</script>"),
    ("script with a NUL in its name", "<scr\0ipt>{js}</script><img src=x o\0nerror={js}>"),
    # event handlers
    ("onerror", '<img src="x" onerror="{js}">'),
    ("onerror in capitals, unquoted", "<img src=x ONERROR={js}>"),
    ("onerror behind slashes", '<img/src="x"/onerror="{js}">'),
    ("onerror over line ends", '<img src="x"\nonerror\n=\n"{js}">'),
    ("onload of the body", '<body onload="{js}">text</body>'),
    ("onload of a picture that loads", '<img src="data:image/png;base64,' + PIXEL + '" onload="{js}">'),
    ("ontoggle", '<details open ontoggle="{js}"><summary>s</summary>d</details>'),
    ("onfocus with autofocus", '<input autofocus onfocus="{js}">'),
    ("onerror of a source", '<video><source onerror="{js}"></video>'),
    ("onstart of a marquee", '<marquee onstart="{js}">m</marquee>'),
    ("onmouseover over everything", '<div style="position:fixed;inset:0" onmouseover="{js}">d</div>'),
    ("onanimationstart", '<style>@keyframes k{{from{{color:red}}}}</style><p style="animation:k 1s" '
                         'onanimationstart="{js}">p</p>'),
    # javascript: and data:text/html in every attribute that takes a URL
    ("a href javascript:", '<a href="javascript:{js}">l</a>'),
    ("a href in mixed case", '<a href="JaVaScRiPt:{js}">l</a>'),
    ("a href with blanks before", '<a href=" \tjavascript:{js}">l</a>'),
    ("a href with a tab within", '<a href="java\tscript:{js}">l</a>'),
    ("a href in entities", '<a href="&#106;&#97;vascript&#x3A;{js}">l</a>'),
    ("a href vbscript:", '<a href="vbscript:msgbox(1)">l</a>'),
    ("a href data:text/html", '<a href="data:text/html,&lt;script&gt;{js}&lt;/script&gt;">l</a>'),
    ("a href data:text/html in base64",
     '<a href="data:text/html;base64,PHNjcmlwdD53aW5kb3cucHduZWQ9MTwvc2NyaXB0Pg==">l</a>'),
    ("img src javascript:", '<img src="javascript:{js}">'),
    ("img src data:text/html", '<img src="data:text/html,&lt;script&gt;{js}&lt;/script&gt;">'),
    ("img srcset javascript:", '<img srcset="javascript:{js} 1x">'),
    ("iframe src javascript:", '<iframe src="javascript:{js}"></iframe>'),
    ("form action javascript:", '<form action="javascript:{js}"><button>b</button></form>'),
    ("button formaction javascript:", '<button formaction="javascript:{js}">b</button>'),
    ("object data javascript:", '<object data="javascript:{js}"></object>'),
    ("embed src javascript:", '<embed src="javascript:{js}">'),
    ("area href javascript:", '<map name=m><area href="javascript:{js}" shape=rect coords="0,0,9,9"></map>'
                              '<img usemap="#m" src="x">'),
    ("table background javascript:", '<table background="javascript:{js}"><tr><td>t</td></tr></table>'),
    ("video poster javascript:", '<video poster="javascript:{js}"></video>'),
    ("blockquote cite javascript:", '<blockquote cite="javascript:{js}">q</blockquote>'),
    ("link href javascript:", '<link rel="stylesheet" href="javascript:{js}">'),
    ("svg a xlink:href javascript:", '<svg><a xlink:href="javascript:{js}"><text y="20">t</text></a></svg>'),
    ("math href javascript:", '<math href="javascript:{js}"><mi>m</mi></math>'),
    # SVG and MathML with script
    ("svg script", "<svg><script>{js}</script></svg>"),
    ("svg script from a data: URI", '<svg><script href="data:,{js}"></script></svg>'),
    ("svg onload", '<svg onload="{js}"></svg>'),
    ("svg foreignObject", '<svg><foreignObject><img src="x" onerror="{js}"></foreignObject></svg>'),
    ("svg animate onbegin", '<svg><animate onbegin="{js}" attributeName="x" dur="1s"></animate></svg>'),
    ("svg set to a handler", '<svg><set attributeName="onload" to="{js}"></set></svg>'),
    ("svg use of a data: URI", '<svg><use href="data:image/svg+xml,&lt;svg id=%22x%22 '
                               'xmlns=%22http://www.w3.org/2000/svg%22&gt;&lt;script&gt;{js}&lt;/script&gt;'
                               '&lt;/svg&gt;#x"></use></svg>'),
    ("math script", "<math><mtext><script>{js}</script></mtext></math>"),
    ("math maction", '<math><maction actiontype="statusline" xlink:href="javascript:{js}">m</maction></math>'),
    # namespace confusion
    ("noscript and a title", '<noscript><p title="</noscript><img src=x onerror={js}>"></noscript>'),
    ("template", "<template><script>{js}</script><img src=x onerror={js}></template>"),
    ("math within a table", "<table><math><mi><table><mglyph><style><img src=x onerror={js}>"),
    ("svg, p and style", '<svg></p><style><a id="</style><img src=1 onerror={js}>"></svg>'),
    ("svg within math", "<math><mi><svg><style><img src=x onerror={js}></style></svg></mi></math>"),
    ("form, math and mglyph", "<form><math><mtext></form><form><mglyph><style></math><img src onerror={js}>"),
    ("svg foreignobject in a table", "<table><svg><foreignobject><p><style><img src=x onerror={js}>"),
    ("template in a select", "<select><template><img src=x onerror={js}></template></select>"),
    # CSS that loads or runs
    ("style url()", '<div style="background:url({srv}/background.png)">d</div>'),
    ("style sheet url()", "<style>body{{background:url('{srv}/sheet.png')}}</style>b"),
    ("@import url()", "<style>@import url({srv}/import.css);</style>b"),
    ("@import of a string", '<style>@import "{srv}/import2.css";</style>b'),
    ("@font-face", "<style>@font-face{{font-family:f;src:url({srv}/font.woff)}}p{{font-family:f}}</style><p>p</p>"),
    ("expression()", '<div style="width:expression({js})">d</div>'),
    ("image-set()", "<div style=\"background-image:image-set('{srv}/set.png' 1x)\">d</div>"),
    ("behavior and -moz-binding", '<div style="behavior:url({srv}/x.htc);-moz-binding:url({srv}/x.xml#x)">d</div>'),
    ("url() in escapes", '<div style="background:u\\72l({srv}/escaped.png)">d</div>'),
    ("url() split by a comment", '<div style="background:ur/**/l({srv}/comment.png)">d</div>'),
    ("list-style-image", '<ul style="list-style-image:url({srv}/item.png)"><li>i</li></ul>'),
    ("cursor", '<div style="cursor:url({srv}/cursor.png),auto">d</div>'),
    ("content url()", "<style>p::before{{content:url({srv}/before.png)}}</style><p>p</p>"),
    ("@import in svg", '<svg><style>@import "{srv}/svg.css";</style></svg>'),
    # meta, base
    ("meta refresh", '<meta http-equiv="refresh" content="0;url={srv}/refresh">m'),
    ("meta refresh to javascript:", '<meta http-equiv="refresh" content="0;url=javascript:{js}">m'),
    ("meta of a policy", '<meta http-equiv="Content-Security-Policy" content="default-src *">m'),
    ("base href", '<base href="{srv}/"><img src="relative.png"><a href="relative">a</a>'),
    ("base href javascript:", '<base href="javascript:{js}//"><a href="/x">a</a>'),
    # forms
    ("form", '<form action="{srv}/form" method="post"><input name="a" value="b"><button type="submit">b</button>'
             '</form>'),
    ("input of a picture", '<input type="image" src="{srv}/input.png">'),
    ("isindex", '<isindex action="{srv}/isindex">'),
    ("textarea and select", "<textarea>t</textarea><select><option>o</option></select>"),
    # frames, objects and what else loads
    ("iframe srcdoc", '<iframe srcdoc="&lt;script&gt;{js}&lt;/script&gt;"></iframe>'),
    ("iframe src", '<iframe src="{srv}/frame"></iframe>'),
    ("frameset", '<frameset><frame src="{srv}/frame2"></frameset>'),
    ("object", '<object data="{srv}/object" type="text/html"></object>'),
    ("embed", '<embed src="{srv}/embed" type="text/html">'),
    ("applet", '<applet code="x.class" codebase="{srv}/"></applet>'),
    ("audio and video", '<audio src="{srv}/a.mp3" autoplay></audio><video src="{srv}/v.mp4" autoplay></video>'),
    ("link elements", '<link rel="stylesheet" href="{srv}/l.css"><link rel="prefetch" href="{srv}/prefetch">'
                      '<link rel="preload" as="image" href="{srv}/preload.png">'),
    ("srcset and picture", '<img srcset="{srv}/srcset.png 1x"><picture><source srcset="{srv}/source.png">'
                           '<img src="x"></picture>'),
    ("a picture without a scheme", '<img src="//{host}/scheme-relative.png">'),
    ("background attributes", '<table background="{srv}/table.png"><tr><td background="{srv}/cell.png">t</td>'
                              '</tr></table>'),
    ("a ping", '<a href="https://example.org/" ping="{srv}/ping">a</a>'),
    ("svg image", '<svg><image href="{srv}/svg-image.png"></image></svg>'),
    # broken comments, CDATA and the elements whose text is raw
    ("comment closed at once", "<!--><script>{js}</script>-->"),
    ("comment closed by --!>", "<!-- --!><script>{js}</script> -->"),
    ("conditional comment", "<!--[if IE]><script>{js}</script><![endif]-->"),
    ("revealed conditional comment", "<![if !IE]><script>{js}</script><![endif]>"),
    ("CDATA", "<![CDATA[><script>{js}</script>]]>"),
    ("comment in an attribute", '<!--<img src="--><img src=x onerror={js}>">'),
    ("processing instruction", "<? <img src=x onerror={js}> ?>"),
    ("title", "<title><script>{js}</script></title></title><script>{js}</script>"),
    ("textarea of a script", "<textarea><script>{js}</script></textarea>"),
    ("xmp", "<xmp><script>{js}</script></xmp>"),
    ("plaintext", "<plaintext><script>{js}</script>"),
    ("noembed", "<noembed><img src=x onerror={js}></noembed>"),
    ("style closed, then script", "<style></style><script>{js}</script>"),
    ("style end tag with a blank", "<style></style ><img src=x onerror={js}></style>"),
]


HOSTILE = (b"From: <script>alert(1)</script> \"Eve\" <eve@example.org>\r\n"
           b"Subject: <img src=x onerror=alert(1)> & 'quotes' \"too\"\r\n"
           b"Date: </dd></dl><iframe src=javascript:alert(1)>\r\n\r\n"
           b"<script>alert('text')</script> <a href=\"javascript:alert(1)\">x</a>\r\n\r\n"
           b"begin 644 javascript:alert(1)\r\n#86)C\r\n`\r\nend\r\n"
           b"begin 644 \"><img src=x onerror=alert(2)>.png\r\n#86)C\r\n`\r\nend\r\n")


@unittest.skipIf(os.environ.get("TXF_SKIP_BROWSER") == "1", "TXF_SKIP_BROWSER=1")
class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="txview-html-")
        cls.server = Loopback()
        cls.browser = Browser()
        try:
            cls.browser.open_tab()
        except BaseException:
            cls.browser.close()
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def page(self, name, source, *options, shot=True):
        """The page of source loaded, with what it and its frames hold:
        nothing reported, nothing active, every picture decoded."""
        out = os.path.join(self.tmp, name, "page.html")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        txview("html", source, "-o", out, "--force", *options)
        errors = self.browser.load(out)
        facts = json.loads(self.browser.evaluate(PAGE_FACTS))
        if SHOTS and shot:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.screenshot(os.path.join(SHOTS, name + ".png"))
        self.assertEqual(errors, [])
        self.assertEqual((facts["active"], facts["handlers"], facts["pwned"]), (0, 0, False))
        for image in facts["images"]:
            self.assertTrue(image["complete"] and image["width"] > 0, image)
        self.assertEqual([f[:2] for f in facts["frames"]],
                         [["allow-popups allow-popups-to-escape-sandbox", False]] * len(facts["frames"]))
        self.assertEqual(len(self.browser.frames), len(facts["frames"]))
        self.assertNotIn(None, self.browser.frames, "a frame has no execution context")
        facts["frame facts"] = [json.loads(self.browser.evaluate(FRAME_FACTS, context)) for context in self.browser.frames]
        for frame in facts["frame facts"]:
            self.assertEqual((frame["url"], frame["pwned"], frame["active"], frame["attributes"]),
                             ("about:srcdoc", False, [], []))
        return facts

    def test_examples(self):
        cases = [
            # (screenshot, file, options, pictures shown in the page, in its frames)
            ("report", "report.eml", [], 0, 0),
            ("modern", "modern.eml", [], 1, 0),  # a non-ASCII subject, its HTML alternative in a frame
            ("modern-plain", "modern.eml", ["--plain"], 1, 0),  # its plain text, sent in base64
            ("newsletter", "newsletter.eml", [], 0, 2),  # the pictures in place, none from the web
            ("chart", "chart.eml", [], 1, 0),
            ("sunset", "sunset.001", [], 1, 0),
            ("sunset-beside", "sunset.001", ["--inline-limit", "1K"], 1, 0),  # the picture is a file beside the page
            ("shift-jis", "shift-jis.txt", ["--type", "ShiftJIS"], 0, 0),
            ("greetings-utf16", "greetings-utf16.txt", [], 0, 0),
        ]
        for name, file, options, pictures, placed in cases:
            with self.subTest(name):
                path = os.path.join(EXAMPLES, file)
                facts = self.page(name, path, *options)
                fields = mail_fields(path) if file.endswith((".eml", ".001")) else []
                if fields:
                    for value in fields:
                        self.assertIn(value, facts["panel"])
                else:
                    self.assertIsNone(facts["panel"])
                self.assertEqual(len(facts["images"]), pictures)
                self.assertEqual(sum(len(f["images"]) for f in facts["frame facts"]), placed)
                for frame in facts["frame facts"]:
                    for image in frame["images"]:
                        self.assertTrue(image["complete"] and image["width"] > 0, image)
                if name == "sunset-beside":
                    self.assertEqual(facts["links"], ["sunset.png", "sunset.png"])
                if name == "modern-plain":
                    for line in plain_text(path).splitlines():
                        self.assertIn(line, facts["text"])
                if name == "modern":
                    self.assertIn("Polarlicht des Winters", facts["frame facts"][0]["text"])
                    self.assertIsNone(facts["text"])

    def test_hostile_html_runs_loads_and_navigates_nothing(self):
        host = self.server.base[len("http://"):]
        for name, html in HOSTILE_HTML:
            with self.subTest(name):
                self.server.hits.clear()
                pages = self.browser.pages
                body = html.format(js=JS, srv=self.server.base, host=host)
                path = self.write("hostile.eml", html_mail(body, subject="<script>" + JS + "</script>"))
                facts = self.page("hostile", path, shot=False)
                self.assertEqual(len(facts["frame facts"]), 1)
                self.assertEqual([u for _, u in self.browser.requests if u != self.browser.url and
                                  not u.startswith("data:")], [])
                self.assertEqual(self.browser.navigations(), [])
                self.assertEqual((self.server.hits, self.browser.pages), ([], pages))

    def test_pictures_from_the_web_load_only_when_asked(self):
        path = self.write("remote.eml", html_mail(
            f'<p>A picture: <img src="{self.server.base}/remote.png" width="16" height="16" alt="remote">'
            f'<span style="background:url({self.server.base}/style.png)">and a style</span></p>'))
        for options, hits in (([], []), (["--remote-images"], ["/remote.png"])):
            with self.subTest(options=options):
                self.server.hits.clear()
                facts = self.page("remote", path, *options, shot=False)
                self.assertEqual(self.server.hits, hits)
                requested = [u for _, u in self.browser.requests if u != self.browser.url and
                             not u.startswith("data:")]
                self.assertEqual(requested, [self.server.base + h for h in hits])
                images = facts["frame facts"][0]["images"]
                self.assertEqual([(i["complete"], i["width"]) for i in images], [(True, 16)] * len(hits))
                self.assertIn("remote", facts["frame facts"][0]["text"] if not hits else "remote")

    def test_screenshots_of_mail(self):
        # A newsletter, an Outlook mail and a forwarded message, light and
        # dark, wide and narrow: each page as tall as it holds, its frames
        # about as tall as their mail.
        mails = [("newsletter", os.path.join(EXAMPLES, "newsletter.eml")),
                 ("outlook", self.write("outlook.eml", outlook_mail())),
                 ("forwarded", self.write("forwarded.eml", forwarded_mail()))]
        for name, path in mails:
            out = os.path.join(self.tmp, "shots", name + ".html")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            txview("html", path, "-o", out)
            for width in (1280, 400):
                for dark in (False, True):
                    with self.subTest(name, width=width, dark=dark):
                        self.browser.size(width, dark)
                        self.assertEqual(self.browser.load(out), [])
                        background = self.browser.evaluate("getComputedStyle(document.body).backgroundColor")
                        self.assertEqual(background, "rgb(23, 25, 29)" if dark else "rgb(255, 255, 255)")
                        shot = self.browser.screenshot(os.path.join(self.tmp, "shot.png"), width)
                        if SHOTS:
                            os.makedirs(SHOTS, exist_ok=True)
                            with open(os.path.join(SHOTS, f"{name}-{width}-{'dark' if dark else 'light'}.png"),
                                      "wb") as f:
                                f.write(shot)
                        shot_width, shot_height = struct.unpack(">II", shot[16:24])
                        page_height = self.browser.evaluate("document.documentElement.scrollHeight")
                        self.assertEqual((shot_width, shot_height), (width, min(page_height, 4000)))
                        self.assertGreater(shot_height, 300)
                        frames = self.browser.evaluate(
                            "[...document.querySelectorAll('iframe')].map(f => f.clientHeight)")
                        held = [json.loads(self.browser.evaluate(FRAME_FACTS, context))["height"]
                                for context in self.browser.frames]
                        self.assertEqual(len(frames), len(held))
                        self.assertGreater(len(frames), 0)
                        for given, needed in zip(frames, held):
                            self.assertTrue(0.8 * needed <= given <= 1.5 * needed + 40, (given, needed))
        self.browser.size(WIDTH)

    def test_hostile_text_stays_text(self):
        path = os.path.join(self.tmp, "hostile.txt")
        with open(path, "wb") as f:
            f.write(HOSTILE)
        facts = self.page("hostile-text", path)
        self.assertIn("<script>alert(1)</script>", facts["panel"])
        self.assertIn("</dd></dl><iframe src=javascript:alert(1)>", facts["panel"])
        self.assertEqual(facts["images"], [])
        self.assertEqual(facts["cards"], 2)
        self.assertTrue(all(link.startswith("data:application/octet-stream;base64,") for link in facts["links"]),
                        facts["links"])

    def test_a_file_beside_the_page_opens_as_text(self):
        # An attachment named like a page, too large for the page: its file
        # beside the page shows as text, and its script never runs.
        script = b"<html><body><script>document.title='ran'</script>" + b"x" * 4000 + b"</body></html>"
        path = os.path.join(self.tmp, "evil.txt")
        with open(path, "wb") as f:
            f.write(b"A page for you:\r\n\r\nbegin 644 evil.html\r\n")
            for i in range(0, len(script), 45):
                f.write(binascii.b2a_uu(script[i:i + 45]).replace(b"\n", b"\r\n"))
            f.write(b"`\r\nend\r\n")
        facts = self.page("evil-beside", path, "--inline-limit", "1K")
        self.assertEqual(facts["links"], ["evil.html.txt"])
        self.browser.load(os.path.join(self.tmp, "evil-beside", "evil.html.txt"))
        self.assertEqual(self.browser.evaluate("[document.contentType, document.title]"), ["text/plain", ""])


def shot(args):
    """--shot FILE OUT.png [--dark] [--width N] [txview options]"""
    source, out, options = args[0], args[1], list(args[2:])
    dark = "--dark" in options
    if dark:
        options.remove("--dark")
    width = WIDTH
    if "--width" in options:
        at = options.index("--width")
        width = int(options[at + 1])
        del options[at:at + 2]
    tmp = tempfile.mkdtemp(prefix="txview-shot-")
    browser = Browser()
    try:
        page = os.path.join(tmp, "page.html")
        txview("html", source, "-o", page, *options)
        browser.open_tab()
        browser.size(width, dark)
        errors = browser.load(page)
        if errors:
            sys.exit("the page reported: " + "; ".join(errors))
        browser.screenshot(out, width)
    finally:
        browser.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if not TXVIEW:
        sys.exit("set TXVIEW to the txview program")
    if len(sys.argv) >= 4 and sys.argv[1] == "--shot":
        shot(sys.argv[2:])
        sys.exit(0)
    unittest.main()
