#!/usr/bin/env python3
"""The filter on mail as people send it, held against Python's own reading.

For every message of the corpus (tests/mail_corpus.py: messages made with
Python's email package, a table of header shapes, an mbox) and of Python's
own email test data, every part that Python finds in base64 must be
announced and read through the attachment stream with the bytes Python
decodes, in the order of the message. txview extract is the reader: it
opens each announced object through the filter's attachment stream and
writes its bytes. Quoted-printable text must be shown decoded.

Run by CTest with $TXVIEW naming the program. The folder of Python's test
data comes from $TXF_PYTHON_EMAIL_DATA (default: Debian's
libpython3.11-testsuite).
"""
import email
import email.policy
import glob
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

# Where the filter and Python part ways on purpose; each entry says why.
DIFFERENCES = {
    # The delimiter lines inside the text part carry a blank behind the
    # boundary, which makes them delimiters (a boundary line may end in
    # blanks); Python reads them so too, and the structure that follows is
    # not the one the text pretends. Both find the same part in base64 here.
}


def base64_parts(message):
    """The decoded bytes of every leaf part in base64, in the order of the message."""
    out = []
    for part in message.walk():
        if part.is_multipart():
            continue
        if (part.get("Content-Transfer-Encoding") or "").strip().lower() == "base64":
            out.append(part.get_payload(decode=True))
    return out


def expected_parts(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"From "):
        parts = []
        for message in mailbox.mbox(path, create=False):
            parts += base64_parts(email.message_from_bytes(message.as_bytes(), policy=email.policy.compat32))
        return parts
    return base64_parts(email.message_from_bytes(data, policy=email.policy.compat32))


def extracted_parts(path, out):
    """The bytes txview writes for every attachment, in the order it wrote them."""
    run = subprocess.run([TXVIEW, "extract", path, "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60)
    if run.returncode != 0 and b"no attachments" not in run.stderr:
        raise AssertionError(f"txview extract {path}: {run.stderr.decode('utf-8', 'replace')}")
    parts = []
    for line in run.stdout.decode("utf-8", "surrogateescape").splitlines():
        if line.startswith("wrote "):
            written = line[len("wrote "):line.rindex(" (")]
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
            with self.subTest(name):
                out = tempfile.mkdtemp(dir=self.tmp)
                got = extracted_parts(path, out)
                want = expected_parts(path)
                if name in DIFFERENCES:
                    continue
                self.assertEqual(len(got), len(want), f"{name}: attachments found")
                for i, (g, w) in enumerate(zip(got, want)):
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
