#!/usr/bin/env python3
"""Writes the seeds of the mail-text harness into fuzz/corpus/mailtext/, and
the same into fuzz/corpus/reader/ for the harness of txview's reader:
messages made with Python's EmailMessage the way the mail-text tests make
them (nested alternative and related parts, base64 and quoted-printable
text, RFC 2231 names, attached messages), and an mbox of a few of them.

Each seed is one leading control byte (the mailbox reader's chunk size; the
reader's forced charset and raw view) followed by the mail. The output is
the same every run.
"""
import mailbox
import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "mailtext"))
import mail_oracle  # noqa: E402

OUTS = [os.path.join(HERE, "corpus", "mailtext"), os.path.join(HERE, "corpus", "reader")]


def write(name, data):
    for out in OUTS:
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    rng = random.Random(5)
    random.seed(5)  # the boundaries Python draws
    messages = [mail_oracle.make_message(rng, i) for i in range(8)]
    for i, msg in enumerate(messages):
        write("message-%d" % i, bytes([7 * i + 1]) + msg.as_bytes())
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "box")
        box = mailbox.mbox(path, create=True)
        for msg in messages[:3]:
            box.add(msg)
        box.close()
        with open(path, "rb") as f:
            write("mbox", b"\x05" + f.read())


if __name__ == "__main__":
    main()
