#!/usr/bin/env python3
"""The pages of txview html as a browser shows them: headless Chromium, driven
over its DevTools pipe, loads each page of the samples, and the test checks
that no console error came, that the header panel holds the mail's fields and
that every picture decoded; a PNG screenshot of each page goes to
$TXF_SCREENSHOT_DIR.

Run by CTest: html_browser_test.py. The program comes from $TXVIEW, the
samples from $TXF_SOURCE_DIR/examples; TXF_SKIP_BROWSER=1 skips the test.
Also: html_browser_test.py --shot FILE OUT.png [txview options] makes the
screenshot of one page (the README's picture is made so).
"""
import base64
import binascii
import ctypes
import email
import email.policy
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TXVIEW = os.environ.get("TXVIEW", "")
SOURCE = os.environ.get("TXF_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")
SHOTS = os.environ.get("TXF_SCREENSHOT_DIR", "")
TIMEOUT = 30  # seconds for the whole browser session
WIDTH = 900

# Everything that could reach out is off; the proxy is a closed port on this
# machine and every host name fails to resolve.
FLAGS = ["--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-extensions", "--metrics-recording-only",
         "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--no-pings",
         "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
         "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9", "--mute-audio",
         "--hide-scrollbars", "--force-device-scale-factor=1", f"--window-size={WIDTH},800",
         "--remote-debugging-pipe"]


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium with a throw-away profile, spoken to over fds 3 and 4:
    JSON messages ended by NUL."""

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
        self.deadline = time.monotonic() + TIMEOUT
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None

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

    def _message(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise BrowserError(f"no answer from chromium within {TIMEOUT} s")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("chromium ended: " + self.browser_log())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True, wait=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        if not wait:
            return None
        while True:
            m = self._message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise BrowserError(f"{method}: {m['error']}")
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        for i, m in enumerate(self.events):
            if m.get("method") == method:
                return self.events.pop(i)
        while True:
            m = self._message()
            if m.get("method") == method:
                return m
            self.events.append(m)

    def open_tab(self):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.send(domain + ".enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": 800, "deviceScaleFactor": 1, "mobile": False})

    def load(self, path):
        """Opens the page; answers the errors it reported while loading."""
        self.events.clear()
        self.send("Page.navigate", {"url": "file://" + os.path.abspath(path)})
        self.wait_event("Page.loadEventFired")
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

    def evaluate(self, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in r:
            raise BrowserError(f"{expression}: {r['exceptionDetails']}")
        return r["result"]["value"]

    def screenshot(self, out):
        height = self.evaluate("Math.ceil(document.documentElement.scrollHeight)")
        shot = self.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": WIDTH, "height": min(height, 4000), "scale": 1}})
        with open(out, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


PAGE_FACTS = """JSON.stringify({
  panel: (document.querySelector('header.fields') || {}).innerText || null,
  text: (document.querySelector('div.text') || {}).innerText || null,
  images: [...document.images].map(i => ({alt: i.alt, complete: i.complete, width: i.naturalWidth})),
  cards: document.querySelectorAll('.card').length,
  active: document.querySelectorAll('script, iframe, object, embed, base, form, meta[http-equiv=refresh]').length,
  handlers: [...document.querySelectorAll('*')].filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
  links: [...document.querySelectorAll('a[href], img[src]')].map(e => e.getAttribute('href') || e.getAttribute('src'))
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
        cls.browser = Browser()
        try:
            cls.browser.open_tab()
        except BaseException:
            cls.browser.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def page(self, name, source, *options):
        out = os.path.join(self.tmp, name, "page.html")
        os.makedirs(os.path.dirname(out))
        txview("html", source, "-o", out, *options)
        errors = self.browser.load(out)
        facts = json.loads(self.browser.evaluate(PAGE_FACTS))
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.screenshot(os.path.join(SHOTS, name + ".png"))
        self.assertEqual(errors, [])
        self.assertEqual((facts["active"], facts["handlers"]), (0, 0))
        for image in facts["images"]:
            self.assertTrue(image["complete"] and image["width"] > 0, image)
        return facts

    def test_examples(self):
        cases = [
            # (screenshot, file, options, pictures shown)
            ("report", "report.eml", [], 0),
            ("modern", "modern.eml", [], 1),  # a non-ASCII subject, a base64 text part
            ("chart", "chart.eml", [], 1),
            ("sunset", "sunset.001", [], 1),
            ("sunset-beside", "sunset.001", ["--inline-limit", "1K"], 1),  # the picture is a file beside the page
            ("shift-jis", "shift-jis.txt", ["--type", "ShiftJIS"], 0),
            ("greetings-utf16", "greetings-utf16.txt", [], 0),
        ]
        for name, file, options, pictures in cases:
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
                if name == "sunset-beside":
                    self.assertEqual(facts["links"], ["sunset.png", "sunset.png"])
                if name == "modern":
                    for line in plain_text(path).splitlines():
                        self.assertIn(line, facts["text"])

    def test_hostile_text_stays_text(self):
        path = os.path.join(self.tmp, "hostile.txt")
        with open(path, "wb") as f:
            f.write(HOSTILE)
        facts = self.page("hostile", path)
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
    """--shot FILE OUT.png [txview options]"""
    source, out, options = args[0], args[1], args[2:]
    tmp = tempfile.mkdtemp(prefix="txview-shot-")
    browser = Browser()
    try:
        page = os.path.join(tmp, "page.html")
        txview("html", source, "-o", page, *options)
        browser.open_tab()
        errors = browser.load(page)
        if errors:
            sys.exit("the page reported: " + "; ".join(errors))
        browser.screenshot(out)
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
