#!/usr/bin/env python3
"""Mail as people send it, made with Python's email and mailbox packages, for
the tests that hold the filter against Python's own reading of a message.

messages() gives (name, bytes) pairs: messages made with EmailMessage and the
default policy (which folds and encodes as modern mailers do), nested
multiparts two and three deep, and a table of header shapes written by hand
(quoted, unquoted and folded parameters, every header order, base64 bodies
of several line lengths). mailbox() gives an mbox of several of them.
Everything is deterministic: payloads come from seeded generators, and the
boundaries Python draws at random are drawn from a seeded generator too.

Run as a script, it writes the corpus into a folder: mail_corpus.py DIR.
"""
import base64
import email.policy
import mailbox
import os
import random
import sys
import tempfile
import time
from email.message import EmailMessage

POLICY = email.policy.default


def payload(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(n))


def png(n, seed):
    """Bytes that begin as a PNG picture does, so viewers take them for one."""
    return b"\x89PNG\r\n\x1a\n" + payload(n, seed)


def as_bytes(msg, seed):
    random.seed(seed)  # the boundaries Python draws
    return msg.as_bytes(policy=POLICY)


def base_message(subject, sender="Jörg Müller <joerg@example.org>"):
    m = EmailMessage(policy=POLICY)
    m["From"] = sender
    m["To"] = "Ann Example <ann@example.com>"
    m["Subject"] = subject
    m["Date"] = "Thu, 24 Dec 2026 10:00:00 +0100"
    m["Message-ID"] = "<" + subject.encode("utf-8").hex()[:24] + "@example.org>"
    return m


# --- Messages made by Python's email -------------------------------------------

def report_with_attachments():
    m = base_message("Grüße aus Köln – der Bericht für das dritte Quartal 2026")
    m.set_content("Hallo Ann,\n\nanbei der Bericht und die Übersicht.\n\nGrüße\nJörg\n")
    m.add_alternative("<p>Hallo Ann,</p><p>anbei der <b>Bericht</b> und die Übersicht.</p>", subtype="html")
    m.add_attachment(payload(5000, 1), maintype="application", subtype="pdf", filename="bericht Q3 2026.pdf")
    m.add_attachment(png(3000, 2), maintype="image", subtype="png", filename="Übersicht.png")
    m.add_attachment(payload(700, 3), maintype="application", subtype="octet-stream",
                     filename="a-rather-long-file-name-that-a-mailer-must-fold-over-several-lines-" * 2 + ".bin")
    return as_bytes(m, 101)


def three_deep():
    """mixed > alternative > related: the text, an HTML page with a picture
    it shows, and then the attachments."""
    m = base_message("Newsletter with pictures")
    m.set_content("The plain text of the newsletter.\n")
    m.add_alternative('<html><body><p>The newsletter.</p><img src="cid:logo@example.org"></body></html>',
                      subtype="html")
    html = m.get_payload()[1]
    html.add_related(png(1500, 4), maintype="image", subtype="png", cid="<logo@example.org>",
                     filename="logo.png")
    html.add_related(png(900, 5), maintype="image", subtype="png", cid="<line@example.org>")
    m.add_attachment(payload(4096, 6), maintype="application", subtype="zip", filename="archive.zip")
    m.add_attachment(payload(1, 7), maintype="application", subtype="octet-stream", filename="one-byte.bin")
    return as_bytes(m, 102)


def quoted_alternatives():
    """Text parts in quoted-printable inside an alternative, then attachments:
    the inner closing boundary must not end the message."""
    m = base_message("Quoted text and two files")
    m.set_content("Price = 42 € for the café; see the files.\n" * 3, cte="quoted-printable")
    m.add_alternative("<p>Price = 42 &euro; for the caf&eacute;.</p>\n" * 3, subtype="html",
                      cte="quoted-printable")
    m.add_attachment(payload(2500, 8), maintype="application", subtype="pdf", filename="prices.pdf")
    m.add_attachment(payload(333, 9), maintype="application", subtype="octet-stream", filename="data.bin")
    return as_bytes(m, 103)


def base64_alternatives():
    """Text parts sent as base64 (as many mailers send UTF-8 text), then an
    attachment: each part's body ends at its own boundary."""
    m = base_message("Привет из Москвы")
    m.set_content("Привет! Файлы во вложении.\n" * 4, cte="base64")
    m.add_alternative("<p>Привет! Файлы во вложении.</p>\n" * 4, subtype="html", cte="base64")
    m.add_attachment(payload(1234, 10), maintype="application", subtype="octet-stream", filename="отчёт.bin")
    return as_bytes(m, 104)


def single_part_attachment():
    m = base_message("Just the file", sender="ann@example.com")
    m.set_content(payload(6000, 11), maintype="application", subtype="octet-stream",
                  disposition="attachment", filename="only.bin")
    return as_bytes(m, 105)


def single_part_quoted():
    """Python's header order: Content-Type and Content-Transfer-Encoding
    before MIME-Version."""
    m = base_message("A=B and C=D", sender="ann@example.com")
    m.set_content("a=b c=d " * 20 + "\ncaf\u00e9 cr\u00e8me\n", cte="quoted-printable")
    return as_bytes(m, 106)


def forwarded_message():
    """A message forwarded as a part of its own, with its attachment."""
    inner = base_message("The original")
    inner.set_content("The original text.\n")
    inner.add_attachment(payload(2000, 12), maintype="application", subtype="pdf", filename="original.pdf")
    m = base_message("Fwd: The original")
    m.set_content("See the message below.\n")
    m.add_attachment(inner)
    m.add_attachment(payload(500, 13), maintype="application", subtype="octet-stream", filename="after.bin")
    return as_bytes(m, 107)


def same_names():
    m = base_message("Three reports")
    m.set_content("Three versions.\n")
    for i in range(3):
        m.add_attachment(payload(400 + i, 20 + i), maintype="application", subtype="pdf", filename="report.pdf")
    return as_bytes(m, 108)


def signed_message():
    """multipart/signed around a mixed body, as mail signers write it."""
    body = EmailMessage(policy=POLICY)
    body.set_content("Signed text.\n")
    body.add_attachment(payload(800, 14), maintype="application", subtype="octet-stream", filename="signed.bin")
    m = base_message("Signed")
    m.make_mixed()
    m.set_type("multipart/signed")
    m.set_param("protocol", "application/pgp-signature")
    m.set_param("micalg", "pgp-sha256")
    m.attach(body)
    sig = EmailMessage(policy=POLICY)
    sig.set_content(b"-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----\n",
                    maintype="application", subtype="pgp-signature", cte="7bit", filename="signature.asc")
    m.attach(sig)
    return as_bytes(m, 109)


# --- Header shapes and bodies written by hand --------------------------------

def b64_lines(data, width):
    text = base64.b64encode(data).decode("ascii")
    return [text[i:i + width] for i in range(0, len(text), width)]


def mixed_widths(data):
    text = base64.b64encode(data).decode("ascii")
    widths = [76, 63, 60, 1, 64, 75, 2, 3, 57]
    out, i, k = [], 0, 0
    while i < len(text):
        w = widths[k % len(widths)]
        out.append(text[i:i + w])
        i += w
        k += 1
    return out


def hand_message(name, header, parts, preamble="This is a multi-part message.", eol="\n", boundary="b-one"):
    """A multipart/mixed message from header lines and parts, each part its
    header lines and body lines."""
    lines = list(header) + ["", preamble]
    for part_header, body in parts:
        lines += ["--" + boundary] + list(part_header) + [""] + list(body)
    lines += ["--" + boundary + "--", "", "epilogue"]
    return name, (eol.join(lines) + eol).encode("utf-8")


def header_shapes():
    """A table of the ways the header of a multipart message is written, each
    with a text part and a base64 part named in its own way."""
    data = payload(1000, 30)
    body = b64_lines(data, 76)
    text = (["Content-Type: text/plain; charset=us-ascii"], ["Hello, the file is attached."])
    ctypes = {
        "quoted": ['Content-Type: multipart/mixed; boundary="b-one"'],
        "unquoted": ["Content-Type: multipart/mixed; boundary=b-one"],
        "unquoted-then-param": ["Content-Type: multipart/mixed; boundary=b-one; charset=us-ascii"],
        "param-first": ['Content-Type: multipart/mixed; charset=us-ascii; boundary="b-one"'],
        "folded-once": ["Content-Type: multipart/mixed;", '\tboundary="b-one"'],
        "folded-twice": ["Content-Type: multipart/mixed;", " charset=us-ascii;", ' boundary="b-one"'],
        "folded-unquoted": ["Content-Type: multipart/mixed;", " boundary=b-one"],
        "capitals": ['CONTENT-TYPE: Multipart/Mixed; BOUNDARY="b-one"'],
    }
    names = {
        "quoted": ['Content-Type: application/octet-stream; name="shape.bin"',
                   "Content-Transfer-Encoding: base64"],
        "unquoted": ["Content-Type: application/octet-stream; name=shape.bin", "Content-Transfer-Encoding: base64"],
        "disposition": ["Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64",
                        'Content-Disposition: attachment; filename="shape.bin"'],
        "folded-disposition": ["Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64",
                               "Content-Disposition: attachment;", ' filename="shape.bin"'],
        "folded-name": ["Content-Type: application/octet-stream;", "  name=shape.bin",
                        "Content-Transfer-Encoding: base64"],
        "encoding-first": ["Content-Transfer-Encoding: base64", 'Content-Type: application/octet-stream; name="shape.bin"'],
    }
    out = []
    for label, ctype in ctypes.items():
        for order in ("version-first", "version-last", "version-between"):
            common = ["From: shapes@example.org", "Subject: " + label]
            if order == "version-first":
                header = common + ["MIME-Version: 1.0"] + ctype
            elif order == "version-last":
                header = common + ctype + ["MIME-Version: 1.0"]
            else:
                header = ctype[:1] + common + ["MIME-Version: 1.0"] + ctype[1:]
            if order == "version-between" and len(ctype) > 1:
                continue  # a folded header line must stay with its continuation
            out.append(hand_message(f"shape-{label}-{order}.eml", header,
                                    [text, (names["quoted"], body)]))
    for label, part in names.items():
        header = ["From: shapes@example.org", "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b-one"']
        out.append(hand_message(f"name-{label}.eml", header, [text, (part, body)]))
    # Single-part messages in every header order.
    single = payload(777, 31)
    for order in ("version-first", "version-last"):
        fields = ["Content-Type: application/octet-stream; name=single.bin", "Content-Transfer-Encoding: base64"]
        header = ["From: a@example.org"] + (["MIME-Version: 1.0"] + fields if order == "version-first"
                                             else fields + ["MIME-Version: 1.0"])
        out.append((f"single-{order}.eml", ("\n".join(header + [""] + b64_lines(single, 76)) + "\n").encode()))
    return out


def body_widths():
    """base64 bodies whose lines are not all 76 characters long, and one with
    a stray character outside the alphabet."""
    header = ["From: widths@example.org", "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b-one"']
    out = []
    for width in (60, 63, 64, 76, 1000, 2000):
        data = payload(3 * 1024 + width, 40 + width)
        part = ([f'Content-Type: application/octet-stream; name="w{width}.bin"', "Content-Transfer-Encoding: base64"],
                b64_lines(data, width))
        out.append(hand_message(f"width-{width}.eml", header, [part]))
    data = payload(9000, 41)
    out.append(hand_message("width-mixed.eml", header, [
        (['Content-Type: application/octet-stream; name="mixed.bin"', "Content-Transfer-Encoding: base64"],
         mixed_widths(data))]))
    lines = b64_lines(payload(600, 42), 76)
    lines[3] = lines[3][:20] + "*" + lines[3][20:]
    lines[5] = lines[5] + " "
    out.append(hand_message("width-stray.eml", header, [
        (['Content-Type: application/octet-stream; name="stray.bin"', "Content-Transfer-Encoding: base64"], lines)]))
    crlf = b64_lines(payload(2000, 43), 76)
    out.append(hand_message("crlf.eml", header, [
        (['Content-Type: application/octet-stream; name="crlf.bin"', "Content-Transfer-Encoding: base64"], crlf)],
        eol="\r\n"))
    return out


def nested_by_hand():
    """Nesting written by hand: the outer boundary a prefix of the inner one,
    boundary lines with trailing blanks, a base64 part directly before an
    outer closing boundary."""
    a, b = "outer", "outer-inner"
    pdf, png_bytes, tail = payload(1500, 50), png(800, 51), payload(300, 52)
    lines = ["From: nest@example.org", "MIME-Version: 1.0", f'Content-Type: multipart/mixed; boundary="{a}"', "",
             f"--{a}", f'Content-Type: multipart/alternative; boundary="{b}"', "",
             f"--{b} ", "Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "",
             "caf=C3=A9 =3D coffee", "",
             f"--{b}", "Content-Type: image/png; name=inner.png", "Content-Transfer-Encoding: base64", ""]
    lines += b64_lines(png_bytes, 76)
    lines += [f"--{b}--", "", f"--{a}", "Content-Type: application/pdf; name=outer.pdf",
              "Content-Transfer-Encoding: base64", ""]
    lines += b64_lines(pdf, 72)
    lines += [f"--{a}", 'Content-Type: application/octet-stream; name="last.bin"', "Content-Transfer-Encoding: base64",
              ""]
    lines += b64_lines(tail, 76)
    lines += [f"--{a}--"]
    return [("nested-by-hand.eml", ("\n".join(lines) + "\n").encode())]


def messages():
    made = [
        ("report.eml", report_with_attachments()),
        ("three-deep.eml", three_deep()),
        ("quoted-alternatives.eml", quoted_alternatives()),
        ("base64-alternatives.eml", base64_alternatives()),
        ("single-part-attachment.eml", single_part_attachment()),
        ("single-part-quoted.eml", single_part_quoted()),
        ("forwarded.eml", forwarded_message()),
        ("same-names.eml", same_names()),
        ("signed.eml", signed_message()),
    ]
    return made + header_shapes() + body_widths() + nested_by_hand()


def mailbox_bytes(chosen=None):
    """An mbox of several messages, written by Python's mailbox module."""
    chosen = chosen or ["report.eml", "single-part-quoted.eml", "three-deep.eml", "single-part-attachment.eml",
                        "quoted-alternatives.eml", "shape-unquoted-version-last.eml", "forwarded.eml"]
    table = dict(messages())
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "box.mbox")
        box = mailbox.mbox(path)
        for i, name in enumerate(chosen):
            message = mailbox.mboxMessage(table[name])
            message.set_from("sender@example.org", time.gmtime(1798106400 + 60 * i))
            box.add(message)
        box.flush()
        box.close()
        with open(path, "rb") as f:
            return f.read()


def main(argv):
    if len(argv) != 2:
        print("usage: mail_corpus.py DIR", file=sys.stderr)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, data in messages() + [("box.mbox", mailbox_bytes())]:
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
