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
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mail_corpus  # noqa: E402
from attachment_oracle import expected_parts, same_message  # noqa: E402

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
