#!/usr/bin/env python3
"""TNEF streams written from the format's definition, for the tests of
txview's TNEF reading, and what the `tnef` tool and `ytnef` make of them.

    tnef_oracle.py DIR

Writes each case as DIR/NAME.tnef, unpacks it with `tnef -C DIR/NAME.tnef.d`
(the message body too, as `tnef --save-body` writes it) and with `ytnef -f`,
and prints one line each, a tag and fields in hex (empty field: "-"):
  case NAME TNEF-LIST YTNEF          the tools' verdicts: "ok" or "refused"
                                     (TNEF-LIST: the names `tnef -t` lists, one
                                     a line)
  file NAME FILENAME TYPE BYTES      what the writer put in, in order
  body NAME KIND BYTES               a message body the writer put in (text,
                                     rtf: the RTF before compression)
  damaged NAME FILENAME              a file or body the writer damaged
  unpacked NAME FILENAME PATH        a file `tnef -C` unpacked (PATH in DIR)

A stream is a signature, a key and attribute records: a level byte (1 the
message, 2 an attachment), the attribute's id (its type in the high word),
the length of its data, the data, and a checksum (the sum of the data's
bytes, 16 bits). An attachment begins with its rendering record; its MAPI
properties are a count and, for each, a tag (type in the low word), a value
(a count of values and, for each, a length and the bytes, padded to four,
for strings and binary ones).
"""
import os
import random
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True
from mail_oracle import emit  # noqa: E402

SIGNATURE = 0x223E9F78
LVL_MESSAGE, LVL_ATTACHMENT = 1, 2

ATT_TNEF_VERSION = 0x00089006
ATT_OEM_CODEPAGE = 0x00069007
ATT_MESSAGE_CLASS = 0x00078008
ATT_SUBJECT = 0x00018004
ATT_BODY = 0x0002800C
ATT_MAPI_PROPS = 0x00069003
ATT_ATTACH_REND_DATA = 0x00069002
ATT_ATTACH_TITLE = 0x00018010
ATT_ATTACH_DATA = 0x0006800F
ATT_ATTACH_MODIFY_DATE = 0x00038013
ATT_ATTACHMENT = 0x00069005

PT_I2, PT_LONG, PT_STRING8, PT_UNICODE, PT_SYSTIME, PT_BINARY = 0x0002, 0x0003, 0x001E, 0x001F, 0x0040, 0x0102
PR_ATTACH_LONG_FILENAME = 0x3707
PR_ATTACH_FILENAME = 0x3704
PR_ATTACH_MIME_TAG = 0x370E
PR_ATTACH_METHOD = 0x3705
PR_ATTACH_DATA = 0x3701
PR_CREATION_TIME = 0x3007
PR_ATTACH_SIZE = 0x0E20
PR_RENDERING_FLAGS = 0x3714
PR_DISPLAY_NAME = 0x3001
PR_RTF_COMPRESSED = 0x1009
PR_INTERNET_CPID = 0x3FDE


def record(level, att, data):
    return struct.pack("<BII", level, att, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def padded(b):
    return b + b"\0" * (-len(b) % 4)


def prop(ptype, pid, value):
    tag = struct.pack("<I", (pid << 16) | ptype)
    if ptype == PT_LONG:
        return tag + struct.pack("<I", value)
    if ptype == PT_UNICODE:
        value = value.encode("utf-16-le") + b"\0\0"
    return tag + struct.pack("<II", 1, len(value)) + padded(value)


def named_prop(name, value):
    """A named string property (its tag's id from 0x8000 on): the GUID of its
    set, kind 1 and its UTF-16 name, then its value."""
    encoded = name.encode("utf-16-le") + b"\0\0"
    return (struct.pack("<I", (0x8005 << 16) | PT_STRING8) + bytes(range(16)) + struct.pack("<II", 1, len(encoded))
            + padded(encoded) + struct.pack("<II", 1, len(value)) + padded(value))


def multi_long_prop(pid, values):
    return struct.pack("<II", (pid << 16) | 0x1000 | PT_LONG, len(values)) + b"".join(struct.pack("<I", v) for v in values)


def props(*entries):
    """A property block; an entry is (type, id, value) or the bytes of a property."""
    return struct.pack("<I", len(entries)) + b"".join(e if isinstance(e, bytes) else prop(*e) for e in entries)


def rend_data():
    # a file attachment (1), no position in the body, no picture, no flags
    return struct.pack("<HIHHI", 1, 0xFFFFFFFF, 0, 0, 0)


def stream(records):
    return struct.pack("<IH", SIGNATURE, 0x1234) + b"".join(records)


def message_head(codepage=1252):
    return [record(LVL_MESSAGE, ATT_TNEF_VERSION, struct.pack("<I", 0x00010000)),
            record(LVL_MESSAGE, ATT_OEM_CODEPAGE, struct.pack("<II", codepage, 0)),
            record(LVL_MESSAGE, ATT_MESSAGE_CLASS, b"IPM.Microsoft Mail.Note\0")]


def attachment(title, data, mapi=None):
    recs = [record(LVL_ATTACHMENT, ATT_ATTACH_REND_DATA, rend_data()),
            record(LVL_ATTACHMENT, ATT_ATTACH_TITLE, title + b"\0"),
            record(LVL_ATTACHMENT, ATT_ATTACH_MODIFY_DATE, struct.pack("<7H", 2024, 5, 17, 9, 30, 0, 5)),
            record(LVL_ATTACHMENT, ATT_ATTACH_DATA, data)]
    if mapi is not None:
        recs.append(record(LVL_ATTACHMENT, ATT_ATTACHMENT, mapi))
    return recs


# The dictionary compressed RTF starts from.
RTF_PREBUF = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
              b"\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
              b"\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx")
assert len(RTF_PREBUF) == 207


def compress_rtf(text):
    """Compressed RTF: a 4096-byte ring primed with RTF_PREBUF, written from
    offset 207; groups of a control byte and eight items, each a literal byte
    (bit 0) or a reference (bit 1: 12-bit offset in the ring, 4-bit length
    less 2, big-endian), ended by a reference to the write position. Greedy
    longest matches within the ring's last 4095 bytes."""
    history, items, i = bytearray(RTF_PREBUF), [], 0
    while i < len(text):
        for n in range(min(17, len(text) - i), 1, -1):
            at = history.rfind(text[i:i + n], max(0, len(history) - 4095))
            if at >= 0:
                items.append((True, struct.pack(">H", ((at % 4096) << 4) | (n - 2))))
                break
        else:
            n = 1
            items.append((False, text[i:i + 1]))
        history += text[i:i + n]
        i += n
    items.append((True, struct.pack(">H", (len(history) % 4096) << 4)))
    out = bytearray()
    for g in range(0, len(items), 8):
        group = items[g:g + 8]
        out.append(sum(1 << k for k, (ref, _) in enumerate(group) if ref))
        out += b"".join(b for _, b in group)
    crc = zlib.crc32(bytes(out), 0xFFFFFFFF) ^ 0xFFFFFFFF
    return struct.pack("<IIII", len(out) + 12, len(text), 0x75465A4C, crc) + bytes(out)


class Case:
    def __init__(self, name, data, files=(), bodies=(), damaged=()):
        self.name, self.data, self.files, self.bodies, self.damaged = name, data, list(files), list(bodies), damaged


def cases():
    rng = random.Random(28)
    every = bytes(range(256)) * 3
    text = b"Hello from TNEF.\r\nA second line.\r\n"
    binary = bytes(rng.randrange(256) for _ in range(5000))
    out = []

    # properties of fixed sizes before the name, as mail programs write them
    one = message_head() + attachment(b"REPORT~1.TXT", text, props(
        struct.pack("<IQ", (PR_CREATION_TIME << 16) | PT_SYSTIME, 133603218000000000),
        (PT_LONG, PR_ATTACH_SIZE, len(text)), struct.pack("<I", (PR_RENDERING_FLAGS << 16) | PT_I2) + b"\1\0\0\0",
        (PT_STRING8, PR_ATTACH_LONG_FILENAME, b"report for may.txt\0"),
        (PT_STRING8, PR_ATTACH_MIME_TAG, b"text/plain\0"),
        (PT_LONG, PR_ATTACH_METHOD, 1)))
    out.append(Case("one", stream(one), [("report for may.txt", "text/plain", text)]))

    several = message_head()
    several += attachment(b"A.BIN", every, props((PT_STRING8, PR_ATTACH_LONG_FILENAME, b"every byte.bin\0")))
    several += attachment(b"NOTES.TXT", text)  # the 8.3 name only
    several += attachment(b"PICTUR~1.JPG", binary, props(
        (PT_UNICODE, PR_ATTACH_LONG_FILENAME, "picture of the team.jpg"),
        (PT_STRING8, PR_ATTACH_MIME_TAG, b"image/jpeg\0")))
    out.append(Case("several", stream(several), [("every byte.bin", "", every), ("NOTES.TXT", "", text),
                                                ("picture of the team.jpg", "image/jpeg", binary)]))

    wide = "Übersicht – Köln 2024 € 😀.pdf"
    cp1252 = "Résumé naïve.doc"
    # named and multi-valued properties before the name, which a reader must step over
    unicode = message_head() + attachment(b"UBERSI~1.PDF", binary[:777], props(
        named_prop("Keywords", b"odd length\0"), multi_long_prop(0x7FFA, [1, 2, 3]),
        (PT_UNICODE, PR_ATTACH_LONG_FILENAME, wide)))
    unicode += attachment(b"RSUM~1.DOC", text, props(
        (PT_STRING8, PR_ATTACH_LONG_FILENAME, cp1252.encode("cp1252") + b"\0")))
    out.append(Case("unicode-names", stream(unicode), [(wide, "", binary[:777]), (cp1252, "", text)]))

    cyrillic = "Отчёт за май.txt"
    cp1251 = message_head(1251) + attachment(b"OTCHET.TXT", text, props(
        (PT_STRING8, PR_ATTACH_LONG_FILENAME, cyrillic.encode("cp1251") + b"\0")))
    out.append(Case("codepage-1251", stream(cp1251), [(cyrillic, "", text)]))

    # the bytes in the data property rather than a data record
    inprops = message_head() + [record(LVL_ATTACHMENT, ATT_ATTACH_REND_DATA, rend_data()),
                                record(LVL_ATTACHMENT, ATT_ATTACH_TITLE, b"PROPS.BIN\0"),
                                record(LVL_ATTACHMENT, ATT_ATTACHMENT, props(
                                    (PT_BINARY, PR_ATTACH_DATA, binary[:333]),
                                    (PT_STRING8, PR_ATTACH_LONG_FILENAME, b"data in properties.bin\0")))]
    out.append(Case("data-in-properties", stream(inprops), [("data in properties.bin", "", binary[:333])]))

    empty = message_head() + attachment(b"EMPTY.TXT", b"", props(
        (PT_STRING8, PR_ATTACH_LONG_FILENAME, b"empty file.txt\0")))
    empty += attachment(b"AFTER.TXT", text)
    out.append(Case("empty-file", stream(empty), [("empty file.txt", "", b""), ("AFTER.TXT", "", text)]))

    rtf = (b"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
           b"\\pard\\f0\\fs20 Hello from the body, hello from the body, hello again.\\par\r\n"
           + b"".join(b"Line %d of the body, %s\\par\r\n" % (n, b"abcdefghijklmnopqrstuvwxyz"[n % 26:]) for n in range(200))
           + b"}")
    body = message_head() + [record(LVL_MESSAGE, ATT_BODY, b"Hello from the body.\r\n")]
    body += [record(LVL_MESSAGE, ATT_MAPI_PROPS, props((PT_BINARY, PR_RTF_COMPRESSED, compress_rtf(rtf)),
                                                       (PT_LONG, PR_INTERNET_CPID, 1252)))]
    body += attachment(b"DATA.BIN", binary[:100])
    out.append(Case("body", stream(body), [("DATA.BIN", "", binary[:100])],
                    [("text", b"Hello from the body.\r\n"), ("rtf", rtf)]))

    def rtf_body(compressed):
        return stream(message_head() + [record(LVL_MESSAGE, ATT_MAPI_PROPS, props(
            (PT_BINARY, PR_RTF_COMPRESSED, compressed)))])

    # the RTF as it is, in the form that is not compressed
    out.append(Case("rtf-uncompressed", rtf_body(struct.pack("<IIII", len(rtf) + 12, len(rtf), 0x414C454D, 0) + rtf),
                    [], [("rtf", rtf)]))
    packed = bytearray(compress_rtf(rtf))
    packed[12] ^= 1  # the CRC
    out.append(Case("rtf-bad-crc", rtf_body(bytes(packed)), [], [("rtf", rtf)], ["body.rtf"]))
    packed[12] ^= 1
    packed[4:8] = struct.pack("<I", 0xFFFFFFF0)  # the expanded size
    out.append(Case("rtf-absurd-size", rtf_body(bytes(packed)), [], [("rtf", rtf)], ["body.rtf"]))

    good = stream(several)
    # cut inside the data of the last file: the first two are whole
    cut = good.index(binary[:64]) + 100
    out.append(Case("truncated", good[:cut], [("every byte.bin", "", every), ("NOTES.TXT", "", text)]))

    bad = bytearray(stream(several))
    bad[bad.index(text) + 3] ^= 0x20  # one byte of the second file changed, its checksum left
    out.append(Case("bad-checksum", bytes(bad), [("every byte.bin", "", every),
                                                 ("NOTES.TXT", "", bytes(bad[bad.index(b"HelLo"):][:len(text)])),
                                                 ("picture of the team.jpg", "image/jpeg", binary)], [], ["NOTES.TXT"]))

    out.append(Case("not-tnef", b"From: someone\r\nSubject: not TNEF at all\r\n\r\nbody\r\n"))
    return out


def run(args):
    return subprocess.run(args, capture_output=True)


def main(folder):
    for case in cases():
        path = os.path.join(folder, case.name + ".tnef")
        with open(path, "wb") as f:
            f.write(case.data)
        # a bound on what tnef writes: it believes an RTF body's declared size
        listed = run(["tnef", "-x", "1000000", "-t", "-f", path])
        unpack = os.path.join(folder, case.name + ".tnef.d")
        os.makedirs(unpack)
        unpacked = run(["tnef", "-x", "1000000", "--save-body=body", "--body-pref=rt", "-C", unpack, "-f", path])
        ydir = os.path.join(folder, case.name + ".ytnef.d")
        os.makedirs(ydir)
        ytnef = run(["ytnef", "-f", ydir, path])
        tnef_ok = listed.returncode == 0 and unpacked.returncode == 0
        # ytnef reports a stream it cannot read on its output, with status 0
        ytnef_ok = ytnef.returncode == 0 and b"ERROR" not in ytnef.stdout + ytnef.stderr
        emit("case", case.name, listed.stdout if tnef_ok else "refused", "ok" if ytnef_ok else "refused")
        for name, ctype, data in case.files:
            emit("file", case.name, name, ctype, data)
        for kind, data in case.bodies:
            emit("body", case.name, kind, data)
        for name in case.damaged:
            emit("damaged", case.name, name)
        for name in sorted(os.listdir(unpack)):
            emit("unpacked", case.name, name, os.path.join(unpack, name))


if __name__ == "__main__":
    main(sys.argv[1])
