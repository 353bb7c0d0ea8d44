#!/usr/bin/env python3
"""Writes the seeds of the mail-text harness into fuzz/corpus/mailtext/:
messages made with Python's EmailMessage the way the mail-text tests make
them (nested alternative and related parts, base64 and quoted-printable
text, RFC 2231 names, attached messages), and an mbox of a few of them.

Each seed is one leading control byte (the mailbox reader's chunk size)
followed by the mail.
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

OUT = os.path.join(HERE, "corpus", "mailtext")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(5)
    messages = [mail_oracle.make_message(rng, i) for i in range(8)]
    for i, msg in enumerate(messages):
        with open(os.path.join(OUT, "message-%d" % i), "wb") as f:
            f.write(bytes([7 * i + 1]) + msg.as_bytes())
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "box")
        box = mailbox.mbox(path, create=True)
        for msg in messages[:3]:
            box.add(msg)
        box.close()
        with open(path, "rb") as f, open(os.path.join(OUT, "mbox"), "wb") as out:
            out.write(b"\x05" + f.read())


if __name__ == "__main__":
    main()
