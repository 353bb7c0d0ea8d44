"""The Python package's tests: the package from the source tree (python/),
against the txview that $TXVIEW names (CTest sets it to the built one;
by hand, build/bin/txview of this tree is taken). Run with Debian's
python3, which has pytest and distributed:

    TXVIEW=build/bin/txview /usr/bin/python3 -m pytest tests/python
"""
import glob
import mailbox
import os
import random
import subprocess
import sys
from email.message import EmailMessage

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))

import txview  # noqa: E402

if not os.environ.get("TXVIEW"):
    os.environ["TXVIEW"] = os.path.join(ROOT, "build", "bin", "txview")
TXVIEW = os.path.abspath(os.environ["TXVIEW"])
os.environ["TXVIEW"] = TXVIEW


def _help():
    try:
        return subprocess.run([TXVIEW, "--help"], stdout=subprocess.PIPE, check=False).stdout.decode()
    except OSError:
        return ""


HELP = _help()
# txview's file lists; until a txview has them, what needs them waits.
needs_files_from = pytest.mark.skipif("--files-from" not in HELP or "--keep-going" not in HELP,
                                      reason="this txview has no --files-from and --keep-going yet")


def run(*args, **kw):
    """txview with the arguments; the finished process."""
    return subprocess.run([TXVIEW, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


@pytest.fixture(scope="session")
def email_data():
    """Python's own test messages (libpython3.X-testsuite)."""
    found = sorted(glob.glob("/usr/lib/python3*/test/test_email/data"))
    if not found:
        pytest.fail("Python's test mail is missing: apt-get install libpython3.11-testsuite")
    return found[-1]


def message(subject, rng, attachments):
    m = EmailMessage()
    m["From"] = "Jörg Müller <joerg@example.org>"
    m["To"] = "ann@example.com"
    m["Subject"] = subject
    m["Date"] = "Thu, 24 Dec 2026 10:00:00 +0100"
    m.set_content(f"The text of {subject}.\nFrom here on, a line that begins with From.\n")
    for name, size in attachments:
        m.add_attachment(rng.randbytes(size), maintype="application", subtype="octet-stream", filename=name)
    return m


def as_bytes(m, seed):
    random.seed(seed)  # the boundaries Python draws
    return m.as_bytes()


@pytest.fixture(scope="session")
def archive(tmp_path_factory):
    """A Maildir folder (under a name JSON must escape: quotes, a backslash,
    a byte that is no UTF-8, C0 and C1 controls) of 60 messages and
    two mboxes of 30: attachments that share names across messages and
    shards, unnamed ones (named by their number), messages without any,
    and a Maildir message that begins as an mbox does ("From " first)."""
    root = tmp_path_factory.mktemp("archive")
    rng = random.Random(7)
    folder = os.path.join(os.fsencode(root), b'Mail "box" \\ \xc3\xa9 \xff \x01 \xc2\x85')
    md = mailbox.Maildir(os.fsdecode(folder))
    boxes = [mailbox.mbox(os.path.join(root, f"box{k}.mbox")) for k in (1, 2)]
    for i in range(60):
        names = [(("same.bin", f"own-{i}.bin", None, "Bild.png")[(i + k) % 4], rng.randrange(20, 3000))
                 for k in range(i % 4)]
        m = message(f"Nachricht {i + 1}", rng, names)
        data = as_bytes(m, i)
        if i == 13:
            data = b"From joerg@example.org Thu Dec 24 10:00:00 2026\n" + data
        md.add(mailbox.MaildirMessage(data))
        boxes[i % 2].add(mailbox.mboxMessage(as_bytes(m, i)))
    md.close()
    for b in boxes:
        b.close()
    return [folder, os.fsencode(os.path.join(root, "box1.mbox")), os.fsencode(os.path.join(root, "box2.mbox"))]
