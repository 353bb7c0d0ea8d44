#!/usr/bin/env python3
"""The filter on mail as people send it, held against Python's own reading.

For every message of the corpus (tests/mail_corpus.py: messages made with
Python's email package, a table of header shapes, an mbox) and of Python's
own email test data, every part a reader calls an attachment (whatever
its transfer encoding) must be written by txview extract with the bytes
Python decodes, in the order of the message; with --bodies also every part
a reader is shown as text, so that every base64 part Python finds is read
through the filter's attachment stream. Quoted-printable text must be
shown decoded.

Run by CTest with $TXVIEW naming the program. The folder of Python's test
data comes from $TXF_PYTHON_EMAIL_DATA (default: Debian's
libpython3.11-testsuite).
"""
import binascii
import email
import email.policy
import glob
import json
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mail_corpus  # noqa: E402

TXVIEW = os.environ.get("TXVIEW", "")
PYTHON_DATA = os.environ.get("TXF_PYTHON_EMAIL_DATA", "/usr/lib/python3.11/test/test_email/data")

# Messages where Python's reading is demonstrably wrong, and why. For these
# the parts are found by hand (every body of a header that names base64, up
# to the next boundary line), and the test shows that Python's parser itself
# reports the defect.
DIFFERENCES = {
    "msg_15.txt": "the inner multipart reuses the outer boundary; Python's parser reports that it found no start "
                  "boundary and loses the GIF part that the message plainly holds",
    "msg_39.txt": "one boundary serves two nested multiparts; Python's parser reports that it found no start "
                  "boundary and finds two of the six base64 parts",
}


def base64_bodies_by_hand(path):
    """Every body whose header names base64, up to the next line that begins with "--"."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    parts, i = [], 0
    while i < len(lines):
        if lines[i].lower().replace(" ", "") == "content-transfer-encoding:base64":
            while i < len(lines) and lines[i] != "":
                i += 1
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("--"):
                body.append(lines[i])
                i += 1
            parts.append(lenient_base64("".join(body)))
        i += 1
    return parts


def lenient_base64(text):
    """base64 as RFC 2045 reads it: characters outside the alphabet are
    ignored, and a group left open at the end gives the bytes it fills."""
    chars = "".join(c for c in text.split("=")[0] if c.isalnum() or c in "+/")
    if len(chars) % 4 == 1:
        chars = chars[:-1]
    return binascii.a2b_base64(chars + "=" * (-len(chars) % 4))


def python_finds_defects(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    return any(part.defects for part in message.walk())


REPORTS = ("message/delivery-status", "message/disposition-notification", "message/global-delivery-status",
           "message/global-disposition-notification")


def is_attachment(part, body):
    """Whether a reader calls a part an attachment: a message within the mail
    (or a fragment of one), a part marked as one or with a file name, or one
    of a type that is neither text a reader is shown nor a multipart. body:
    the part is a message's whole body."""
    ctype = part.get_content_type()
    if ctype.startswith("multipart/") or ctype in REPORTS:
        return False
    if ctype.startswith("message/"):
        return True
    if part.get_content_disposition() == "attachment" or part.get_filename():
        return True
    return not (ctype.startswith("text/") and (body or ctype in ("text/plain", "text/html")))


def is_shown_text(part, body):
    ctype = part.get_content_type()
    if body and ctype.startswith("multipart/") and not part.is_multipart():
        # A multipart without a boundary is text; one whose boundary lines
        # never come has only its preamble, which is no text to a reader.
        return part.get_boundary() is None and part.get_content_disposition() != "attachment"
    if not ctype.startswith("text/") or part.get_content_disposition() == "attachment":
        return False
    if not body and ctype not in ("text/plain", "text/html"):
        return False
    return not part.get_filename() or (ctype == "text/plain" and part.get_content_disposition() == "inline")


def attachments(message, bodies=False):
    """(kind, bytes) of every attachment of a message in the order of their
    headers, as txview counts them: the parts within a message within the
    mail count too, those within a fragment do not. A message's bytes are
    its part's body as it stands."""
    out = []

    def walk(part, body):
        ctype = part.get_content_type()
        if part.is_multipart() and ctype.startswith("multipart/"):
            for sub in part.get_payload():
                walk(sub, False)
            return
        if is_attachment(part, body) or (bodies and is_shown_text(part, body)):
            kind = "message" if ctype.startswith("message/") and ctype != "message/partial" else \
                "fragment" if ctype == "message/partial" else "file"
            out.append((kind, part))
        if ctype.startswith("message/") and ctype not in REPORTS and ctype != "message/partial" and \
                isinstance(part.get_payload(), list):
            for sub in part.get_payload():
                walk(sub, True)

    walk(message, True)
    return out


def is_mime(message):
    """Whether the filter reads a message as MIME: it says so, or its header
    makes it plain (a multipart with a boundary, a body in base64 that is no
    text)."""
    if "MIME-Version" in message:
        return True
    cte = (message.get("Content-Transfer-Encoding") or "").strip().lower()
    return (message.get_content_maintype() == "multipart" and message.get_boundary() is not None) or \
        (cte == "base64" and message.get_content_maintype() != "text")


def expected_parts(path, bodies=False):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"From "):
        box = mailbox.mbox(path, create=False)
        messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.compat32) for m in box]
        box.close()
    else:
        messages = [email.message_from_bytes(data, policy=email.policy.compat32)]
    return [a for m in messages for a in attachments(m, bodies and is_mime(m))]


def same_message(ours, part):
    """Whether the bytes txview wrote for an attached message are that message:
    the same header fields and the same decoded leaf parts as Python reads."""
    mine = email.message_from_bytes(ours, policy=email.policy.compat32)
    theirs = part.get_payload(0) if isinstance(part.get_payload(), list) else \
        email.message_from_bytes(part.get_payload(decode=True), policy=email.policy.compat32)
    leaves = lambda m: [p.get_payload(decode=True) for p in m.walk() if not p.is_multipart()]
    return mine.items() == theirs.items() and leaves(mine) == leaves(theirs)


def extracted_parts(path, out, *options):
    """The bytes txview writes for every attachment that is a part of the
    mail (not a uuencoded block inside one), in the order it wrote them."""
    listed = subprocess.run([TXVIEW, "list", "--json", *options, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60)
    blocks = {r["safe_name"] for r in map(json.loads, listed.stdout.decode().splitlines())
              if r["encoding"] in ("uuencode", "xxencode", "table") and r["content_type"] is None}
    run = subprocess.run([TXVIEW, "extract", *options, path, "-o", out], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    if run.returncode != 0 and b"no attachments" not in run.stderr:
        raise AssertionError(f"txview extract {path}: {run.stderr.decode('utf-8', 'replace')}")
    parts = []
    for line in run.stdout.decode("utf-8", "surrogateescape").splitlines():
        if line.startswith("wrote "):
            written = line[len("wrote "):line.rindex(" (")]
            if os.path.basename(written) in blocks:
                continue
            with open(written if os.path.isabs(written) else os.path.join(out, os.path.basename(written)), "rb") as f:
                parts.append(f.read())
    return parts


class RealMail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="txf-real-mail-")
        cls.corpus = os.path.join(cls.tmp, "corpus")
        os.makedirs(cls.corpus)
        for name, data in mail_corpus.messages() + [("box.mbox", mail_corpus.mailbox_bytes())]:
            with open(os.path.join(cls.corpus, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_files(self, paths):
        self.assertTrue(paths)
        for path in paths:
            name = os.path.basename(path)
            for options in ([], ["--bodies"]):
                with self.subTest(name, options=options):
                    out = tempfile.mkdtemp(dir=self.tmp)
                    got = extracted_parts(path, out, *options)
                    if name in DIFFERENCES:
                        # Python's reading is wrong: every base64 body by hand.
                        self.assertTrue(python_finds_defects(path), f"{name}: {DIFFERENCES[name]}")
                        want = base64_bodies_by_hand(path)
                        self.assertTrue(all(w in got for w in want), f"{name}: the base64 bodies")
                        continue
                    want = expected_parts(path, bool(options))
                    self.assertEqual(len(got), len(want), f"{name}: attachments found")
                    for i, (g, (kind, part)) in enumerate(zip(got, want)):
                        if kind == "message":
                            self.assertTrue(same_message(g, part), f"{name}: attachment {i + 1}, a message")
                            continue
                        w = part.get_payload(decode=True)
                        self.assertEqual(len(g), len(w), f"{name}: attachment {i + 1} size")
                        self.assertEqual(g, w, f"{name}: attachment {i + 1} bytes")

    def test_corpus(self):
        self.check_files(sorted(glob.glob(os.path.join(self.corpus, "*"))))

    def test_python_email_data(self):
        files = sorted(glob.glob(os.path.join(PYTHON_DATA, "msg_*.txt")))
        self.assertTrue(files, f"no messages in {PYTHON_DATA}: install Debian's libpython3.11-testsuite")
        self.check_files(files)

    def test_quoted_printable_text_is_shown_decoded(self):
        cases = {
            "single-part-quoted.eml": ["a=b c=d a=b c=d"],
            "quoted-alternatives.eml": ["Price = 42 ", " for the caf", "; see the files."],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                run = subprocess.run([TXVIEW, "view", os.path.join(self.corpus, name)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=60)
                shown = run.stdout.decode("utf-8", "replace")
                for line in lines:
                    self.assertIn(line, shown)
                self.assertNotIn("=3D", shown)


if __name__ == "__main__":
    if not TXVIEW:
        sys.exit("set TXVIEW to the txview program")
    unittest.main()
