#!/usr/bin/env python3
"""Writes the seeds of the mail-text harness into fuzz/corpus/mailtext/, and
the same into fuzz/corpus/reader/ for the harness of txview's reader:
messages made with Python's EmailMessage the way the mail-text tests make
them (nested alternative and related parts, base64 and quoted-printable
text, RFC 2231 names, attached messages), one with its files in a
winmail.dat part (TNEF), and an mbox of a few of them.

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
import tnef_oracle  # noqa: E402

OUTS = [os.path.join(HERE, "corpus", "mailtext"), os.path.join(HERE, "corpus", "reader")]


def write(name, data):
    for out in OUTS:
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def tnef_message():
    """A message whose attachments travel in a winmail.dat part, as TNEF."""
    from email.message import EmailMessage
    msg = EmailMessage()
    msg["From"] = "Someone <someone@example.com>"
    msg["To"] = "you@example.com"
    msg["Subject"] = "Files in winmail.dat"
    msg.set_content("The files are attached.\n")
    stream = next(c for c in tnef_oracle.cases() if c.name == "unicode-names").data
    msg.add_attachment(stream, maintype="application", subtype="ms-tnef", filename="winmail.dat")
    return msg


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
    write("tnef", bytes([3]) + tnef_message().as_bytes())


if __name__ == "__main__":
    main()
