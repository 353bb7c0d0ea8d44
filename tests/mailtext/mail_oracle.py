#!/usr/bin/env python3
"""What Python's email, mailbox and codecs packages make of mail, for the
tests of txview's mail-text modules to compare with.

    mail_oracle.py COMMAND [ARGS]

Prints one case a line: a tag, then fields in hex (empty field: "-").
Commands:
  charsets SEED      utf8 BYTES UTF8 VALIDITY; table NAME BYTES UTF8; multi NAME BYTES UTF8
"""
import random
import sys


def hexed(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return value.hex() if value else "-"


def emit(tag, *fields):
    print(tag, *(hexed(f) for f in fields))


# --- charsets ----------------------------------------------------------------

UTF8_EDGES = [
    b"", b"a", b"\xc3\xa9", b"\xc3", b"\xe2\x82", b"\xe2\x82\xac", b"\xed\xa0\x80", b"\xed\x9f\xbf",
    b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xe0\xa0\x80",
    b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf0\x9f\x98", b"\xf5\x80\x80\x80", b"\xff", b"\xfe",
    b"\x80\x80", b"\xe2\x28\xa1", b"ab\xe2\x82\xacx\xf0\x9f\x98\x80" * 5, b"0123456789abcdef\xc3\xa90123456789abcdef",
]

# Single-byte sets as mail names them, with the Python codec of the set they
# are read as.
TABLE_SETS = [
    ("koi8-r", "koi8_r"), ("KOI8-U", "koi8_u"), ("windows-1251", "cp1251"), ("iso-8859-2", "iso8859_2"),
    ("windows-1252", "cp1252"), ("iso-8859-1", "cp1252"), ("us-ascii", "cp1252"), ("latin1", "cp1252"),
    ("iso-8859-15", "iso8859_15"), ("cp850", "cp850"), ("iso-8859-7", "iso8859_7"), ("windows-1250", "cp1250"),
    ("iso-8859-9", "cp1254"), ("iso-8859-5", "iso8859_5"),
]

JAPANESE = "吾輩は猫である。名前はまだ無い。ｶﾀｶﾅ abc"
CHINESE = "我能吞下玻璃而不伤身体。abc"
TRADITIONAL = "我能吞下玻璃而不傷身體。abc"
KOREAN = "나는 유리를 먹을 수 있어요. abc"

# Sets of several bytes a character, or with shift states: the mail name,
# the codec the text is written in, the text.
MULTI_SETS = [
    ("shift_jis", "shift_jis", JAPANESE), ("Shift_JIS", "cp932", JAPANESE + "①"), ("euc-jp", "euc_jp", JAPANESE),
    ("iso-2022-jp", "iso2022_jp", JAPANESE.replace("ｶﾀｶﾅ", "カタカナ")), ("gb2312", "gb2312", CHINESE),
    ("gbk", "gbk", CHINESE + "镕"), ("gb18030", "gb18030", CHINESE + "€😀"), ("big5", "big5", TRADITIONAL),
    ("euc-kr", "euc_kr", KOREAN), ("ks_c_5601-1987", "cp949", KOREAN + "똠"), ("utf-16", "utf-16", JAPANESE + "😀"),
    ("UTF-16LE", "utf-16-le", CHINESE), ("utf-7", "utf-7", "Grüße, " + JAPANESE),
]


def random_utf8ish(rng):
    pool = [b"a", b" ", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\x80", b"\xc3", b"\xe2\x82", b"\xff",
            b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\x80"]
    return b"".join(rng.choice(pool) for _ in range(rng.randrange(0, 40)))


def cmd_charsets(seed):
    rng = random.Random(int(seed))
    for b in UTF8_EDGES + [random_utf8ish(rng) for _ in range(200)]:
        try:
            valid = b.decode("utf-8") is not None
        except UnicodeDecodeError:
            valid = False
        emit("utf8", b, b.decode("utf-8", "replace"), "valid" if valid else "ill-formed")
    every = bytes(range(256))
    for name, codec in TABLE_SETS:
        emit("table", name, every, every.decode(codec, "replace"))
    for name, codec, text in MULTI_SETS:
        emit("multi", name, text.encode(codec), text)


COMMANDS = {"charsets": cmd_charsets}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]](*sys.argv[2:])
