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
import base64
import mailbox
import os
import random
import sys
import tempfile
from email.message import EmailMessage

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


def shapes():
    """Mail of the shapes a reader meets: MIME without MIME-Version, a
    forwarded message, a signed part, a piece of a message sent in pieces,
    parts nested deeper than the filter follows, attachments in every
    transfer encoding."""
    b64 = base64.encodebytes(b"%PDF data of a file\n" * 4)
    out = {
        "no-mime-version": b'From: a@example.org\nContent-Type: multipart/mixed; boundary="b"\n\n--b\n'
                           b"Content-Type: text/plain\n\nhello\n--b\nContent-Type: application/pdf; name=x.pdf\n"
                           b"Content-Transfer-Encoding: base64\n\n" + b64 + b"--b--\n",
        "signed": b"From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/signed; boundary=s;"
                  b' protocol="application/pgp-signature"\n\n--s\nContent-Type: text/plain\n\nsigned\n--s\n'
                  b"Content-Type: application/pgp-signature; name=signature.asc\n\n-----BEGIN PGP SIGNATURE-----\n"
                  b"iQ==\n-----END PGP SIGNATURE-----\n--s--\n",
        "partial": b"From: a@example.org\nMIME-Version: 1.0\nContent-Type: message/partial; id=x; number=2; total=3\n"
                   b"\nthe second third\n",
        "encodings": b"From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=e\n\n"
                     b"--e\nContent-Type: text/calendar\nContent-Transfer-Encoding: quoted-printable\n\n"
                     b"BEGIN:VCALENDAR=0D=0A=\nEND=3DX\n--e\nContent-Type: application/octet-stream\n"
                     b"Content-Transfer-Encoding: x-uuencode\n\nbegin 644 f.bin\n#86)C\n`\nend\n--e\n"
                     b"Content-Disposition: attachment; filename=notes.txt\n\nplain notes\n--e--\n",
    }
    fwd = EmailMessage()
    fwd["From"], fwd["Subject"] = "a@example.org", "Fwd: the plan"
    fwd.set_content("See below.\n")
    inner = EmailMessage()
    inner["From"], inner["Subject"] = "b@example.org", "the plan"
    inner.set_content("The plan.\n")
    inner.add_attachment(b"%PDF plan", maintype="application", subtype="pdf", filename="plan.pdf")
    fwd.add_attachment(inner, filename="the plan.eml")
    out["forwarded"] = fwd.as_bytes()
    deep = b"Content-Type: application/pdf; name=deep.pdf\nContent-Transfer-Encoding: base64\n\n" + b64
    for d in range(20):
        deep = b"Content-Type: multipart/mixed; boundary=d%d\n\n--d%d\n%s\n--d%d--\n" % (d, d, deep, d)
    out["deep"] = b"From: a@example.org\nMIME-Version: 1.0\n" + deep
    return out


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
    for k, (name, data) in enumerate(sorted(shapes().items())):
        write(name, bytes([11 * k + 2]) + data)


if __name__ == "__main__":
    main()
