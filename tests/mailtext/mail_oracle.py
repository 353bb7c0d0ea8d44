#!/usr/bin/env python3
"""What Python's email, mailbox and codecs packages make of mail, for the
tests of txview's mail-text modules to compare with.

    mail_oracle.py COMMAND [ARGS]

Prints one case a line: a tag, then fields in hex (empty field: "-").
Commands:
  charsets SEED      utf8 BYTES UTF8 VALIDITY; table NAME BYTES UTF8; multi NAME BYTES UTF8
  words SEED         word RAW-VALUE DECODED (raw as written, folded; decoded by
                     the header parser of the default policy)
  params SEED        param CONTENT-TYPE CONTENT-DISPOSITION FILENAME TYPE
                     CHARSET BOUNDARY (raw values, folded; "\0none" for a
                     header or an answer that is not there)
  entities SEED      entity TEXT UNESCAPED (HTML 4 names, numeric references)
  messages DIR SEED [COUNT]  writes messages made with EmailMessage (nested
                     alternative and related parts, base64 and quoted-printable
                     text, RFC 2231 names, attached messages) as DIR/mNN.eml
  parts DIR          for each .eml or .txt file of DIR: file PATH, then for each
                     part of walk(): part INDEX TYPE CHARSET FILENAME
                     DISPOSITION PAYLOAD (decoded; "\0none" where Python has none)
  mbox PATH SEED     writes an mbox of several messages with Python's mailbox;
                     message FROM-LINE BYTES (">From " unquoted)
  maildir PATH SEED  writes a Maildir folder; message NEW-OR-CUR/NAME BYTES,
                     in the order of the names
  html5 FILE         for each line "REMOTE NAME HTML" of FILE (fields in hex,
                     REMOTE 0 or 1): checked NAME FAULT, the first thing in
                     the sanitized fragment HTML that may not stand when a
                     browser's parser (html5lib, the WHATWG algorithm) reads
                     it ("-" for none)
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


# --- header words -------------------------------------------------------------

WORD_EDGES = [
    "=?utf-8?q?a?= b", "a =?utf-8?q?b?= c", "=?utf-8?q?a?= =?utf-8?q?b?=", "=?utf-8?q?a?=  \t =?iso-8859-1?q?b?=",
    "abc=?utf-8?q?x?=def", "=?utf-8?q?a_b=3F?=", "=?UTF-8?B?w5xiZXI=?=", "=?utf-8?b?w5xiZXI?=", "=?utf-8?b?w5xiZX?=",
    "=?utf-8?q?=C3?= =?utf-8?q?=9C?=", "=?utf-8*en?q?a?=", "=?utf-8?x?abc?=", "=?utf-8?q?abc", "=?utf-8?q?a b?=",
    "=?utf-8?q??=", "=?utf-8?q?a=?=", "=?utf-8?q?a=4?=", "=?utf-8?q?a=zz?=", "=?utf-8?b?!!!w5w=?=", "=?utf-8?b?w5w=x?=",
    "=?iso-8859-1?q?caf=E9?= =?utf-8?q?=C3=A9?=", "x  =?utf-8?q?a?=  y", "=?utf-8?q?a?=\t\ty", "=?utf-8?q?=e9?=",
    "=?iso-8859-1?Q?=e9?=", "=?utf-8?q?a?==?utf-8?q?b?=", "=?utf-8?b?4oK?= =?utf-8?b?rA==?=", "=?koi8-r?b?8NLJ18XU?=",
    "=? utf-8?q?a?=", "=?utf-8 ?q?a?=", "=?utf-8?q?a?b?=", "no words at all", "", "=?", "=?=", "?= =?",
    "=?utf-8?q?=E2=82=AC?= and =?utf-8?b?4oKs?=", "=?gb2312?b?ztLE3M2z?=", "=?ISO-2022-JP?B?GyRCJEckJBsoQg==?=",
]

SUBJECT_WORDS = ["Grüße", "aus", "Köln", "—", "résumé", "naïve", "Übersicht", "Привет", "мир", "日本語", "の",
                 "件名", "😀", "plain", "words", "with", "a", "colon:", "comma,", "'quote'", "(paren)", "long" * 6,
                 "=?not?=", "_under_", "tab\tin"]


def parse_header(name, raw):
    import email
    from email import policy
    msg = email.message_from_bytes(name.encode() + b": " + raw + b"\n\n", policy=policy.default)
    return str(msg[name])


def folded_subject(text, charset):
    from email.header import Header
    from email.message import EmailMessage
    from email import policy
    if charset != "utf-8":
        # As the older interface encodes it: words of one charset, split at
        # character boundaries.
        return Header(text, charset, header_name="Subject").encode().encode("ascii")
    msg = EmailMessage(policy=policy.default)
    msg["Subject"] = text
    raw = msg.as_bytes().split(b"\n\n", 1)[0]
    return raw.split(b"Subject:", 1)[1].lstrip()


def cmd_words(seed):
    rng = random.Random(int(seed))
    for value in WORD_EDGES:
        emit("word", value, parse_header("Subject", value.encode()))
    # Subjects as a mailer writes them: encoded where needed, folded.
    for charset, pool in [("utf-8", SUBJECT_WORDS), ("iso-8859-1", ["Grüße", "aus", "Köln", "café", "x" * 30]),
                          ("koi8-r", ["Привет", "мир", "abc"]), ("shift_jis", ["日本語", "の", "件名", "abc"]),
                          ("iso-2022-jp", ["日本語", "の", "件名", "abc"]), ("gb2312", ["我能", "吞下", "玻璃", "abc"])]:
        for _ in range(40):
            text = " ".join(rng.choice(pool) for _ in range(rng.randrange(1, 25)))
            raw = folded_subject(text, charset)
            emit("word", raw, parse_header("Subject", raw))
    # The subjects of Python's own test messages.
    import email
    import os
    from email import policy as policies
    for name in sorted(os.listdir(PYTHON_TEST_MAIL)):
        if not name.startswith("msg_"):
            continue
        with open(os.path.join(PYTHON_TEST_MAIL, name), "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=policies.default)
        for key, raw in msg.raw_items():
            if key.lower() == "subject":
                emit("word", raw.encode("utf-8", "surrogateescape"), str(msg["subject"]))
                break
    # Display names of addresses, written by the address header.
    from email.headerregistry import Address
    from email.message import EmailMessage
    from email import policy
    for _ in range(40):
        msg = EmailMessage(policy=policy.default)
        names = [" ".join(rng.choice(["Jürgen", "Müller", "Zoë", "Ивано", "山田", "Ann", "Lee"]) for _ in range(2))
                 for _ in range(rng.randrange(1, 4))]
        msg["To"] = [Address(n, "user%d" % i, "example.org") for i, n in enumerate(names)]
        raw = msg.as_bytes().split(b"\n\n", 1)[0].split(b"To:", 1)[1].lstrip()
        emit("word", raw, parse_header("To", raw))


# --- parameters ---------------------------------------------------------------

NONE = "\x00none"  # a value Python answers None for

PARAM_EDGES = [
    ("application/octet-stream", 'attachment; filename="a b.txt"'),
    ("application/octet-stream", 'attachment; filename="=?utf-8?b?w5xiZXJzaWNodC5wbmc=?="'),
    ("application/octet-stream", "attachment; filename*=utf-8''%C3%9Cbersicht.png"),
    ("application/octet-stream", "attachment; filename*0*=utf-8''%C3%9Cber; filename*1=sicht.png"),
    ("application/octet-stream", "attachment; filename*0*=utf-8''%C3%9Cber; filename*1*=%20x.png"),
    ("application/octet-stream", "attachment; filename*0*=utf-8''%C3; filename*1*=%9C.txt"),
    ("application/octet-stream", 'attachment; filename*1="b"; filename*0="a"'),
    ("application/octet-stream", 'attachment (comment); filename="x\\"y.txt"'),
    ("application/octet-stream", "attachment; filename=(c)x.txt"),
    ("application/octet-stream", 'attachment; filename="x.txt" (comment)'),
    ("application/octet-stream", "attachment; filename*=iso-8859-1'en'%E9t%E9.txt"),
    ("application/octet-stream", 'attachment; filename=""'),
    ("application/octet-stream", 'attachment; FileName="A.TXT"'),
    ("application/octet-stream", 'attachment; filename="  spaced.txt  "'),
    ("application/octet-stream", "inline"),
    ("application/octet-stream", 'attachment; filename="a;b.txt"'),
    ("application/octet-stream", 'attachment; filename="=?utf-8?q?a_b?= =?utf-8?q?c?="'),
    ("application/octet-stream", 'attachment; filename="pre =?utf-8?q?a_b?=.txt"'),
    ("application/octet-stream", 'attachment; filename="=?iso-8859-1?q?caf=E9?=.txt"'),
    ("application/octet-stream", 'attachment; filename = "x.txt"'),
    ("application/octet-stream", "attachment;filename=x.txt;"),
    ("application/octet-stream", 'attachment; filename="unterminated'),
    ("application/octet-stream", "attachment; filename=x.txt; filename=y.txt"),
    ("application/octet-stream", "attachment; filename*=utf-8''a%2"),
    ("application/octet-stream", "attachment; filename*=utf-8''a%zz.txt"),
    ("application/octet-stream", 'attachment; filename="a\\\\b"'),
    ("application/octet-stream", 'attachment; filename="a\\tb"'),
    ('text/plain; name="n.txt"', "inline"), ('text/plain; name="n.txt"', 'inline; filename=""'),
    ('TEXT/HTML; CHARSET="UTF-8"', None), ("text", None), ("text/plain/x", None), ("text/plain ; charset = utf-8", None),
    ("text/plain; charset=utf-8 (comment)", None), ("multipart/mixed; boundary=abc", None),
    ('multipart/mixed; boundary="a b (c)"', None), ("text/plain; charset*=us-ascii'en'utf-8", None),
    ("text/plain;charset", None), (";charset=utf-8", None), ('image/png; name="=?utf-8?q?a.png?="', None),
    ("text/plain; charset=KOI8-R; format=flowed", None), (None, None),
]


def part_rows(msg):
    for part in msg.walk():
        raw = dict((k.lower(), v) for k, v in reversed(list(part.raw_items())))
        filename = part.get_filename()
        boundary = part.get_param("boundary")
        charset = part.get_content_charset()
        yield (raw.get("content-type", NONE), raw.get("content-disposition", NONE),
               NONE if filename is None else filename, part.get_content_type(),
               NONE if charset is None else charset, NONE if boundary is None else boundary)


def cmd_params(seed):
    import email
    from email import policy
    from email.message import EmailMessage
    rng = random.Random(int(seed))
    for ct, cd in PARAM_EDGES:
        head = ""
        if ct is not None:
            head += "Content-Type: " + ct + "\n"
        if cd is not None:
            head += "Content-Disposition: " + cd + "\n"
        msg = email.message_from_bytes((head + "\nbody\n").encode(), policy=policy.default)
        emit("param", *next(part_rows(msg)))
    # Names as mailers write them: long, non-ASCII, with blanks and quotes.
    pool = ["Übersicht", "report", "Привет", "日本語", "naïve", "a b", "x" * 30, "q\"uote", "semi;colon", "€", "(1)"]
    for _ in range(60):
        msg = EmailMessage(policy=policy.default)
        msg["Subject"] = "names"
        msg.set_content("text")
        for _ in range(rng.randrange(1, 4)):
            name = "".join(rng.choice(pool) for _ in range(rng.randrange(1, 6))) + rng.choice([".png", ".pdf", ""])
            msg.add_attachment(b"data", maintype="application", subtype="octet-stream", filename=name)
        msg = email.message_from_bytes(msg.as_bytes(), policy=policy.default)
        for row in part_rows(msg):
            emit("param", *row)


# --- HTML entities --------------------------------------------------------------

# Characters a reader shows as blanks or not at all, the C1 range that the
# HTML standard maps to other characters, and the angle brackets that HTML 4
# and the HTML standard map to different characters: not for this comparison.
NOT_COMPARED = ({160, 173, 847, 8203, 8204, 8239, 8287, 8288, 65279, 9001, 9002} | set(range(8192, 8203)) |
                set(range(128, 160)))


def cmd_entities(seed):
    import html
    import html.entities
    rng = random.Random(int(seed))
    names = sorted(n for n, cp in html.entities.name2codepoint.items() if cp not in NOT_COMPARED)
    points = [cp for cp in range(33, 0x2FFFF) if cp not in NOT_COMPARED and not 0xD800 <= cp < 0xE000
              and chr(cp).isprintable()]
    for name in names:
        emit("entity", "&%s;" % name, html.unescape("&%s;" % name))
    for _ in range(200):
        parts = []
        for _ in range(rng.randrange(1, 8)):
            r = rng.randrange(4)
            cp = rng.choice(points)
            parts.append("&%s;" % rng.choice(names) if r == 0 else "&#%d;" % cp if r == 1 else
                         "&#x%X;" % cp if r == 2 else rng.choice(["a", "Z", "9", "-", "."]))
        text = "".join(parts)
        emit("entity", text, html.unescape(text))


# --- messages -------------------------------------------------------------------

PYTHON_TEST_MAIL = "/usr/lib/python3.11/test/test_email/data"

TEXTS = ["Hallo,\nGrüße aus Köln!\n", "plain ASCII text\nwith two lines\n", "Привет, мир\n", "日本語のテキスト\n",
         "a long line " * 20 + "\n", "=== not a boundary ===\n--not one either\n", "trailing blanks   \nend\n",
         "no line end at the end"]
PICTURE = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478"
                        "9c6360000002000154a24f5d0000000049454e44ae426082")


def make_message(rng, i):
    from email.message import EmailMessage
    from email import policy
    # Folded as Python folds (an inner boundary on a line of its own), or
    # with long lines, as other mailers write them.
    msg = EmailMessage(policy=policy.default if rng.randrange(2) else policy.default.clone(max_line_length=998))
    msg["From"] = rng.choice(["Jürgen Müller <j@example.org>", "ann@example.org", "Zoë <z@example.org>"])
    msg["To"] = "Ann <a@example.org>"
    msg["Subject"] = rng.choice(["Grüße aus Köln — a subject long enough to be folded by the generator of Python",
                                 "plain", "日本語の件名", "Re: Übersicht"])
    msg["Date"] = "Thu, 10 Dec 2026 09:13:55 +0100"
    text = rng.choice(TEXTS)
    charset = rng.choice(["utf-8", "utf-8", "iso-8859-1", "koi8-r", "shift_jis"])
    try:
        text.encode(charset)
    except UnicodeEncodeError:
        charset = "utf-8"
    cte = rng.choice([None, "base64", "quoted-printable", "8bit"])
    if cte == "8bit" and charset != "utf-8":
        cte = None
    msg.set_content(text, charset=charset, cte=cte)
    shape = rng.randrange(6)
    if shape >= 1:
        msg.add_alternative("<html><body><p>%s</p><p><a href='https://example.org/'>link</a></p></body></html>"
                            % text.replace("\n", "<br>"), subtype="html",
                            cte=rng.choice([None, "base64", "quoted-printable"]))
    if shape >= 2:
        html = msg.get_payload()[1] if msg.is_multipart() else msg
        html.add_related(PICTURE, maintype="image", subtype="png", cid="<pic@example.org>")
    if shape >= 3:
        for _ in range(rng.randrange(1, 3)):
            name = rng.choice(["Übersicht sehr langer Name der gefaltet wird weil er so lang ist.png", "chart.png",
                               "résumé.pdf", "日本語.txt", "plain.txt", "a b;c.bin"])
            msg.add_attachment(PICTURE if name.endswith(".png") else bytes(rng.randrange(256) for _ in range(90)),
                               maintype="application", subtype="octet-stream", filename=name)
    if shape >= 4:
        inner = EmailMessage(policy=policy.default)
        inner["Subject"] = "forwarded"
        inner.set_content("the forwarded text\n")
        inner.add_attachment(b"inner data", maintype="application", subtype="octet-stream", filename="inner.bin")
        msg.add_attachment(inner)
    if shape == 5:
        msg.add_attachment("an attached text file\n", filename="notes.txt")
    return msg


def cmd_messages(folder, seed, count="40"):
    import os
    rng = random.Random(int(seed))
    random.seed(int(seed))  # the generator's boundaries come from here
    os.makedirs(folder, exist_ok=True)
    for i in range(int(count)):
        with open(os.path.join(folder, "m%02d.eml" % i), "wb") as f:
            f.write(make_message(rng, i).as_bytes())


def cmd_parts(folder):
    import email
    import os
    from email import policy
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".txt", ".eml")):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            # From bytes, so that line ends stay as they are.
            msg = email.message_from_bytes(f.read(), policy=policy.default)
        emit("file", path)
        for i, part in enumerate(msg.walk()):
            payload = None
            if not part.is_multipart() and part.get_content_maintype() != "message":
                payload = part.get_payload(decode=True)
            filename = part.get_filename()
            charset = part.get_content_charset()
            disposition = part.get_content_disposition()
            emit("part", str(i), part.get_content_type(), NONE if charset is None else charset,
                 NONE if filename is None else filename, NONE if disposition is None else disposition,
                 NONE if payload is None else payload)


# --- mailboxes ----------------------------------------------------------------

BODY_LINES = ["plain text", "From here on, a line that begins as a separator does", ">From quoted already",
              ">>From twice", "From", "From: not a header", "", "", "  indented", "Grüße", ">not from", "end"]


def mailbox_messages(rng, count):
    from email.message import EmailMessage
    from email import policy
    for i in range(count):
        msg = EmailMessage(policy=policy.default)
        msg["From"] = "sender%d@example.org" % i
        msg["Subject"] = "message %d" % (i + 1)
        body = "\n".join(rng.choice(BODY_LINES) for _ in range(rng.randrange(0, 12)))
        msg.set_content(body + rng.choice(["", "\n", "\n\n"]))
        if rng.randrange(3) == 0:
            msg.add_attachment(bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300))),
                               maintype="application", subtype="octet-stream", filename="f%d.bin" % i)
        yield msg


def unquoted(data):
    import re
    return re.sub(rb"(?m)^>(>*From )", rb"\1", data)


def cmd_mbox(path, seed):
    import mailbox
    rng = random.Random(int(seed))
    box = mailbox.mbox(path, create=True)
    for msg in mailbox_messages(rng, 12):
        box.add(msg)
    box.flush()
    box.close()
    box = mailbox.mbox(path)
    for key in box.keys():
        emit("message", "From " + box.get_message(key).get_from(), unquoted(box.get_bytes(key)))


def cmd_maildir(path, seed):
    import mailbox
    import os
    rng = random.Random(int(seed))
    box = mailbox.Maildir(path, create=True)
    for msg in mailbox_messages(rng, 8):
        m = mailbox.MaildirMessage(msg)
        if rng.randrange(2):
            m.set_subdir("cur")
            m.set_flags("S")
        box.add(m)
    box.flush()
    names = sorted((name, order, sub) for order, sub in enumerate(["new", "cur"])
                   for name in os.listdir(os.path.join(path, sub)))
    for name, _, sub in names:
        key = name.split(":")[0]
        emit("message", os.path.join(sub, name), box.get_bytes(key))


# --- the sanitizer's output, as a browser reads it -----------------------------

HTML5_ELEMENTS = {
    "a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center",
    "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption",
    "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img", "ins", "kbd", "li",
    "main", "mark", "nav", "ol", "p", "pre", "q", "s", "samp", "section", "small", "span", "strike", "strong",
    "style", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt", "u", "ul",
    "var", "wbr", "html", "head", "body"}
HTML5_ATTRIBUTES = {
    "class", "id", "title", "lang", "dir", "style", "align", "valign", "width", "height", "border", "cellpadding",
    "cellspacing", "frame", "rules", "summary", "bgcolor", "colspan", "rowspan", "nowrap", "scope", "abbr", "headers",
    "axis", "start", "type", "reversed", "compact", "value", "color", "face", "size", "alt", "hspace", "vspace",
    "noshade", "clear", "span", "datetime", "open", "href", "src", "background", "target", "rel"}
CSS_FORBIDDEN = ["url(", "expression", "javascript", "vbscript", "@import", "behavior", "binding", "image-set",
                 "\\", "<"]


def browser_scheme(url):
    """The scheme of a URL as the URL standard reads it, lower case; "" for a relative one."""
    import re
    url = re.sub("[\t\n\r]", "", url).strip("".join(chr(c) for c in range(0x21)))
    m = re.match("([a-zA-Z][a-zA-Z0-9+.-]*):", url)
    return m.group(1).lower() if m else ""


def html5_fault(html, remote):
    import re
    try:
        import html5lib
    except ImportError:
        # Debian's python3-html5lib, for a Python of another prefix.
        sys.path.append("/usr/lib/python3/dist-packages")
        import html5lib
    doc = html5lib.parse("<!DOCTYPE html><html><head></head><body>" + html, namespaceHTMLElements=True)
    xhtml = "{http://www.w3.org/1999/xhtml}"
    for el in doc.iter():
        if not isinstance(el.tag, str):
            continue  # a comment
        if not el.tag.startswith(xhtml):
            return "element %s outside HTML" % el.tag
        name = el.tag[len(xhtml):]
        if name not in HTML5_ELEMENTS:
            return "element " + name
        for attr, value in el.attrib.items():
            if attr not in HTML5_ATTRIBUTES:
                return "attribute %s of %s" % (attr, name)
            if attr == "href" and (name != "a" or browser_scheme(value) not in ("http", "https", "mailto")):
                return "link " + value
            if attr in ("src", "background"):
                raster = re.fullmatch("data:image/(png|jpeg|gif|webp|bmp);base64,[A-Za-z0-9+/=]+", value)
                if not raster and not (remote and browser_scheme(value) in ("http", "https")):
                    return "%s %s" % (attr, value)
            if attr == "style":
                for bad in CSS_FORBIDDEN:
                    if bad in value.lower():
                        return "CSS holds " + bad
        if name == "a" and "href" in el.attrib and (el.get("target") != "_blank" or "noopener" not in el.get("rel", "")):
            return "a link that does not open apart"
        if name == "style":
            for bad in CSS_FORBIDDEN:
                if bad in (el.text or "").lower():
                    return "CSS holds " + bad
    return ""


def cmd_html5(path):
    with open(path) as f:
        for line in f:
            remote, name, html = line.split()
            text = bytes.fromhex(html if html != "-" else "").decode("utf-8")
            emit("checked", bytes.fromhex(name), html5_fault(text, remote == "1") or "-")


COMMANDS = {"charsets": cmd_charsets, "words": cmd_words, "params": cmd_params, "mbox": cmd_mbox,
            "maildir": cmd_maildir, "entities": cmd_entities,
            "messages": cmd_messages, "parts": cmd_parts, "html5": cmd_html5}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]](*sys.argv[2:])
