#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/.

Each seed is the harness's few leading control bytes followed by a small
text: plain lines, mail headers, MIME parts, encoded blocks, UTF-16.
"""
import base64
import binascii
import email.policy
import os
import random
import struct
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def fixture(name):
    with open(os.path.join(ROOT, "tests", "fixtures", name), "rb") as f:
        return f.read()


def uu_block(name, data, eol=b"\n"):
    lines = [b"begin 644 " + name.encode()]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n"))
    lines += [b"`", b"end"]
    return eol.join(lines) + eol


def mime(name, data):
    body = base64.encodebytes(data).replace(b"\n", b"\r\n")
    return (b"From: a@example.org\r\nSubject: seed\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
            b"Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            b"caf=C3=A9 =\r\nsoft\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" + name.encode() +
            b"\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + b"--b1--\r\nepilogue\r\n")


def b64_lines(data, width):
    text = base64.b64encode(data)
    return b"\n".join(text[i:i + width] for i in range(0, len(text), width)) + b"\n"


def nested(data):
    """mixed > alternative (quoted-printable text) > related (a picture),
    then an attachment of 63-character lines; folded and unquoted
    parameters, the content type before the MIME version."""
    return (b"From: a@example.org\nContent-Type: multipart/mixed;\n boundary=out\nMIME-Version: 1.0\n\n"
            b"--out\nContent-Type: multipart/alternative;\n\tboundary=\"alt\"\n\n--alt\n"
            b"Content-Transfer-Encoding: quoted-printable\n\none =3D two=\n three\n--alt\n"
            b"Content-Type: multipart/related; boundary=rel\n\n--rel\nContent-Type: text/html\n\n<p>x</p>\n--rel\n"
            b"Content-Type: image/png; name=p.png\nContent-Transfer-Encoding: base64\n\n" + b64_lines(data[:200], 76) +
            b"--rel--\n\n--alt--\n--out \nContent-Disposition: attachment;\n filename=a.bin\n"
            b"Content-Transfer-Encoding: base64\n\n" + b64_lines(data, 63) + b"--out--\nepilogue\n")


def mailbox(data):
    """Two messages in an mbox: a single-part base64 message, then a multipart one."""
    return (b"From a@example.org Thu Dec 24 10:00:00 2026\nContent-Type: application/pdf; name=one.pdf\n"
            b"Content-Transfer-Encoding: base64\nMIME-Version: 1.0\n\n" + b64_lines(data[:150], 60) +
            b"\nFrom b@example.org Thu Dec 24 10:01:00 2026\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"two\"\n\n--two\nContent-Type: a/b; name=two.bin\n"
            b"Content-Transfer-Encoding: base64\n\n" + b64_lines(data[:100], 64) + b"--two--\n")


def without_version(data):
    """A multipart message whose header has no MIME-Version field."""
    return (b"From: a@example.org\r\nSubject: no version\r\nContent-Type: multipart/mixed; boundary=\"nv\"\r\n\r\n"
            b"--nv\r\nContent-Type: text/plain\r\n\r\nhello\r\n--nv\r\nContent-Type: application/pdf; name=\"nv.pdf\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + b64_lines(data, 76).replace(b"\n", b"\r\n") + b"--nv--\r\n")


def folded_sections(data):
    """A boundary on the folded line behind its "=", and an inner one in RFC
    2231 sections with a charset and escapes."""
    return (b"From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\n \"=_out\"\n\n"
            b"--=_out\nContent-Type: multipart/alternative;\n boundary*0*=us-ascii''%3D_in; boundary*1*=ner\n\n"
            b"--=_inner\nContent-Type: text/plain\n\ntext\n--=_inner--\n--=_out\n"
            b"Content-Type: image/png; name= \"f.png\"\nContent-Transfer-Encoding: base64\n\n" + b64_lines(data, 72) +
            b"--=_out--\n")


def python_message(subject):
    m = EmailMessage(policy=email.policy.default)
    m["From"] = "a@example.org"
    m["To"] = "b@example.org"
    m["Subject"] = subject
    return m


def attached_message(data):
    """A forwarded message with an attachment of its own, made with Python's email."""
    inner = python_message("the original")
    inner.set_content("The original text.\n")
    inner.add_attachment(data, maintype="application", subtype="octet-stream", filename="inner.bin")
    outer = python_message("Fwd: the original")
    outer.set_content("See the message below.\n")
    outer.add_attachment(inner, filename="original.eml")
    random.seed(1)  # the boundaries Python draws
    return outer.as_bytes()


def signed_message(data):
    """multipart/signed: a text and a file, then a detached signature part."""
    content = python_message("signed")
    content.set_content("Signed text.\n")
    content.add_attachment(data, maintype="application", subtype="pdf", filename="s.pdf")
    del content["From"], content["To"], content["Subject"]
    signature = ("-----BEGIN PGP SIGNATURE-----\n\n" + base64.b64encode(data[:64]).decode() +
                 "\n=AbCd\n-----END PGP SIGNATURE-----\n")
    random.seed(2)
    inner = content.as_string()
    return ("From: a@example.org\nSubject: signed\nMIME-Version: 1.0\n"
            "Content-Type: multipart/signed; micalg=pgp-sha256;\n protocol=\"application/pgp-signature\";"
            " boundary=\"sig\"\n\n--sig\n" + inner + "\n--sig\nContent-Type: application/pgp-signature;"
            " name=\"signature.asc\"\nContent-Disposition: attachment; filename=\"signature.asc\"\n\n" + signature +
            "\n--sig--\n").encode()


def stray_character():
    """A base64 body whose first character lies outside the alphabet, so that
    every line's last group runs on into the next line, of data that ends on
    a page's end: the last group's bytes are the last of a read."""
    text = base64.b64encode(bytes(4097)).decode()
    lines = [text[i:i + 76] for i in range(0, len(text), 76)]
    lines[0] = "*" + lines[0][1:]
    return ("MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            "".join(line + "\r\n" for line in lines)).encode()
def yenc_lines(data, line=128, eol=b"\n"):
    """yEnc data lines: each byte plus 42, NUL, LF, CR and "=" escaped by "="
    and 64 more, lines ended after line characters."""
    out, cur = [], bytearray()
    for i, b in enumerate(data):
        c = (b + 42) & 0xFF
        if c in (0, 10, 13, 61) or (not cur and c in (9, 32, 46)):
            cur += bytes([61, (c + 64) & 0xFF])
        else:
            cur.append(c)
        if len(cur) >= line or i + 1 == len(data):
            out.append(bytes(cur))
            cur = bytearray()
    return b"".join(l + eol for l in out)


def yenc_block(name, data, line=128, eol=b"\n"):
    return (b"=ybegin line=%d size=%d name=%s" % (line, len(data), name.encode()) + eol + yenc_lines(data, line, eol) +
            b"=yend size=%d crc32=%08x" % (len(data), binascii.crc32(data)) + eol)


def yenc_parts(name, data, step, eol=b"\n"):
    total = (len(data) + step - 1) // step
    parts = []
    for k in range(total):
        p = data[k * step:(k + 1) * step]
        parts.append(b"=ybegin part=%d total=%d line=128 size=%d name=%s" % (k + 1, total, len(data), name.encode()) +
                     eol + b"=ypart begin=%d end=%d" % (k * step + 1, k * step + len(p)) + eol + yenc_lines(p, 128, eol) +
                     b"=yend size=%d part=%d pcrc32=%08x crc32=%08x" % (len(p), k + 1, binascii.crc32(p),
                                                                         binascii.crc32(data)) + eol)
    return parts


def yenc_mailbox(data):
    """A mailbox of three articles, each a part of one file in its text body."""
    parts = yenc_parts("post.bin", data, 100, b"\r\n")
    return b"".join(b"From poster@example.org Thu Dec 24 10:0%d:00 2026\r\nMIME-Version: 1.0\r\n"
                    b"Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" % k + p + b"\r\n"
                    for k, p in enumerate(parts))


DATA = bytes((i * 37 + 11) & 0xFF for i in range(300))
TEXTS = {
    "plain": (8, fixture("plain.txt")),
    "mail": (2, fixture("mail_headers.txt")),
    "multipart": (2, fixture("multipart.eml")),
    "uu": (8, fixture("uu_block.txt")),
    "xx": (8, fixture("xx_block.txt")),
    "table": (4, fixture("table_block.txt")),
    "open-block": (8, fixture("open_block.txt")),
    "mime-base64": (2, mime("d.bin", DATA)),
    "shift-jis": (11, b"\x82\xa0\x82\xa2\r\n\x88\x9f\tx\x0c\r\n"),
    "euc": (16, b"\xa4\xa2\xa4\xa4\n\x8e\xb1\n"),
    "utf16": (8, b"\xff\xfea\x00\r\x00\n\x00b\x00\r\x00\x28\x20c\x00"),
    "utf16-be": (6, b"\xfe\xff\x00a\x00\n\x00\r\x00b"),
    "long-line": (8, b"x" * 1030 + b"\n" + b"y" * 1021 + b"\r\n"),
    "cr-only": (8, b"a\rb\r\rc\n\rd"),
}
# Mail as mailers write it, after the others so that their seeds stay as they were.
MAIL_TEXTS = {
    "nested": (2, nested(DATA)),
    "mailbox": (8, mailbox(DATA)),
    "no-version": (2, without_version(DATA)),
    "folded-sections": (8, folded_sections(DATA)),
    "attached": (2, attached_message(DATA)),
    "signed": (8, signed_message(DATA)),
}
# yEnc, after those: a block with a line past the length limit, a set out of
# order with text between its parts, and a mailbox of articles.
LONG = bytes(range(256)) * 6
YENC_TEXTS = {
    "yenc": (8, b"text\n" + yenc_block("y file.bin", DATA) + yenc_block("long.bin", LONG, 1200) + b"after\n"),
    "yenc-set": (8, b"".join(yenc_parts("s.bin", DATA, 90)[i] + b"between\n" for i in (0, 2, 1, 3))),
    "yenc-mailbox": (2, yenc_mailbox(DATA)),
}


def write(corpus, name, data):
    d = os.path.join(HERE, "corpus", corpus)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    # text: type index, 4 bytes of break answers, snapshot stride, restore
    # pick, count of changed snapshot bytes and 3 bytes for each.
    for i, (name, (type_index, text)) in enumerate(sorted(TEXTS.items()) + list(MAIL_TEXTS.items()) +
                                                   list(YENC_TEXTS.items())):
        head = bytes([type_index]) + struct.pack("<I", [0, 0x92492492, 0xFFFFFFFF][i % 3]) + bytes([i % 4, i * 7 % 256])
        head += bytes([1, 8 + i, 0, 0x41]) if i % 2 else bytes([0])
        write("text", name, head + text)
    # attachment: type, failing allocation, operation count, 4 bytes per
    # operation, text.
    ops = bytes([0, 5, 0, 0,  2, 100, 0, 0,  1, 0x10, 0x20, 0,  5, 0, 0, 0,  4, 0, 0, 0,
                 0, 200, 0, 0,  3, 0xF0, 0xFF, 0x7F,  2, 0, 0x10, 0,  1, 0xFF, 0xFF, 0,  5, 3, 0, 0])
    for name, text in [("uu", uu_block("p.bin", DATA * 20)), ("mime", mime("d.bin", DATA * 20)),
                       ("two", uu_block("a", DATA) + b"text\n" + uu_block("b", DATA[:45])),
                       ("table", fixture("table_block.txt")), ("xx", fixture("xx_block.txt")),
                       ("nested", nested(DATA * 20)), ("mailbox", mailbox(DATA)),
                       ("no-version", without_version(DATA * 20)), ("folded-sections", folded_sections(DATA * 20)),
                       ("attached", attached_message(DATA * 20)), ("signed", signed_message(DATA * 20)),
                       ("stray-character", stray_character()),
                       ("yenc", yenc_block("y.bin", DATA * 20) + yenc_block("l.bin", LONG, 1500)),
                       ("yenc-set", b"".join(yenc_parts("s.bin", DATA * 20, 2500)[i] + b"-\n" for i in (0, 2, 1))),
                       ("yenc-mailbox", yenc_mailbox(DATA))]:
        fault = {"uu": 6, "mime": 0x85, "two": 9, "no-version": 4, "signed": 0x83}.get(name, 0)
        mail = name in ("mime", "nested", "no-version", "attached", "yenc-mailbox")
        write("attachment", name, bytes([1 if mail else 0, fault, len(ops) // 4]) + ops + text)
    # multipart: name scheme, first number, failing part, failing allocation,
    # operation count, operations, files.
    big = DATA * 30
    block = uu_block("big.bin", big).split(b"\n")
    third = len(block) // 3
    files = [b"\n".join(block[:third]) + b"\n", b"Subject: 2/3\n\n" + b"\n".join(block[third:2 * third]) + b"\n",
             b"\n".join(block[2 * third:])]
    for scheme, first, failing in [(0, 1, 255), (1, 2, 255), (2, 9, 1), (4, 1, 255)]:
        head = bytes([scheme, first, failing, [0, 7, 0x86, 12][scheme % 4], len(ops) // 4]) + ops
        write("multipart", "set-%d" % scheme, head + b"#~#\n".join(files))
    # A mail that ends inside a base64 part, beside a file of base64 lines:
    # the part ends with its file.
    cut = without_version(DATA * 10)
    cut = cut[:cut.rindex(b"--nv--")]
    head = bytes([0, 4, 255, 0, len(ops) // 4]) + ops
    write("multipart", "mime-cut", head + cut + b"#~#\n" + b64_lines(DATA * 5, 76))
    # A yEnc set, a part in each file, the second and third swapped.
    parts = yenc_parts("big.bin", big, 2500)
    head = bytes([0, 1, 255, 0, len(ops) // 4]) + ops
    write("multipart", "yenc-set", head + b"#~#\n".join(b"Subject: x\n\n" + parts[i] for i in (0, 2, 1, 3)))


if __name__ == "__main__":
    main()
