#!/usr/bin/env python3
"""Writes the sample files of this folder.

The attachments are real files made here (PNG images, a gzip-compressed CSV)
and encoded with Python's binascii and base64, so the samples do not depend
on txfilter (the modern mail is made with Python's email package). Run it
from this folder; the output is deterministic.
"""
import base64
import binascii
import gzip
import random
import struct
import zlib


def png(width, height, pixel):
    """A truecolour PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def chart_png():
    """A bar chart: four bars on a white ground."""
    bars = [(8, 22, 60), (30, 44, 35), (52, 66, 48), (74, 88, 20)]

    def pixel(x, y):
        for left, right, top in bars:
            if left <= x < right and y >= top:
                return (40, 90, 160)
        return (250, 250, 250) if y != 70 else (90, 90, 90)

    return png(96, 72, pixel)


def sunset_png():
    """A sunset gradient with a sun and a little noise, about 9 KB."""
    rng = random.Random(7)

    def pixel(x, y):
        if (x - 80) ** 2 + (y - 70) ** 2 < 400:
            return (255, 220 - rng.randrange(8), 120)
        if y > 80:
            return (20 + rng.randrange(12), 40 + rng.randrange(12), 90 + rng.randrange(30))
        return (250 - y, 120 + y // 2 + rng.randrange(6), 60 + y)

    return png(160, 110, pixel)


def figures_gz():
    rows = ["region,quarter,revenue_eur,costs_eur"]
    rng = random.Random(3)
    for region in ("North", "South", "East", "West", "Central"):
        for quarter in ("Q1", "Q2", "Q3"):
            revenue = rng.randrange(180000, 420000)
            rows.append(f"{region},{quarter},{revenue},{revenue - rng.randrange(20000, 90000)}")
    return gzip.compress(("\n".join(rows) + "\n").encode("ascii"), mtime=0)


def uu_lines(name, data):
    lines = [f"begin 644 {name}"]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45], backtick=True).decode("ascii").rstrip("\n"))
    return lines + ["`", "end"]


def write(name, text, encoding="ascii", eol="\r\n"):
    with open(name, "wb") as f:
        f.write(text.replace("\n", eol).encode(encoding))


REPORT = """\
Return-Path: <marta.lindqvist@northwind-tools.example>
Received: from mail.northwind-tools.example (mail.northwind-tools.example [192.0.2.25])
\tby mx.example.org with ESMTP id 4F2A1C0B7; Thu, 10 Dec 2026 09:14:02 +0100
From: Marta Lindqvist <marta.lindqvist@northwind-tools.example>
To: Finance Team <finance@example.org>
Subject: Q3 figures and next year's budget
Date: Thu, 10 Dec 2026 09:13:55 +0100
Message-ID: <20261210091355.2231@northwind-tools.example>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="NW-7731-part"

This is a multi-part message in MIME format.
--NW-7731-part
Content-Type: text/plain; charset=windows-1252
Content-Transfer-Encoding: quoted-printable

Hello all,

the Q3 figures are final: revenue rose by 4.2 % over Q2, and the
caf=E9 in the north office came in under its budget of =8012,400.
The figures per region are in the attached file, as usual.

Please send me your comments by Friday; the board meets on Monday.

Best regards,
Marta
--NW-7731-part--

{attachment}
"""

CHART_TEXT = """\
Hi Sam,

here is the chart for the slides. The last bar is the forecast, so
please mark it as such.

Thanks,
Lee
"""


def chart_eml():
    encoded = base64.encodebytes(chart_png()).decode("ascii").rstrip("\n")
    return f"""\
From: Lee Moreau <lee.moreau@example.com>
To: Sam Okafor <sam.okafor@example.com>
Subject: Chart for Thursday's slides
Date: Mon, 7 Dec 2026 16:02:41 +0000
Message-ID: <c7a1e0f2-58b4-4d1e-9a53-7a0c22f1b9d4@example.com>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="----=_Part_4471_913377.1765123361"

------=_Part_4471_913377.1765123361
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

{CHART_TEXT}
------=_Part_4471_913377.1765123361
Content-Type: image/png; name="chart.png"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="chart.png"

{encoded}
------=_Part_4471_913377.1765123361--
"""


SHIFT_JIS = """\
夏目漱石「吾輩は猫である」より

　吾輩は猫である。名前はまだ無い。
　どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。
　半角カナ：ﾈｺ
"""

GREETINGS = """\
Greetings\tin several languages
English\tHello, world
Deutsch\tGrüße aus Zürich
Ελληνικά\tΓειά σου κόσμε
Русский\tПривет, мир
日本語\tこんにちは世界
Emoji\t🌍 🌅
"""


def aurora_png():
    """Green and violet bands of light over a dark sky and a snowy ridge."""
    rng = random.Random(11)

    def pixel(x, y):
        ridge = 78 + (x * 7 % 23) // 4
        if y > ridge:
            return (225 + rng.randrange(20), 232 + rng.randrange(16), 245)
        band = abs(y - 30 - (x * x) // 400)
        if band < 9:
            return (60, 200 - band * 12, 120 + band * 8)
        if band < 14:
            return (110, 70, 160)
        return (10 + rng.randrange(8), 14 + rng.randrange(8), 40 + rng.randrange(10))

    return png(128, 96, pixel)


MODERN_TEXT = """\
Hei alle sammen,

gestern Nacht gab es über Tromsø das stärkste Polarlicht des Winters –
das Foto hängt an, dazu die Übersicht der Sichtungen für März.

Liebe Grüße
Ingrid
"""

MODERN_HTML = """\
<html><body>
<p>Hei alle sammen,</p>
<p>gestern Nacht gab es über <b>Tromsø</b> das stärkste Polarlicht des Winters &ndash;
das Foto hängt an, dazu die <a href="https://example.org/polarlicht/maerz">Übersicht</a>
der Sichtungen für März.</p>
<p>Liebe Grüße<br>Ingrid</p>
</body></html>
"""


def modern_eml():
    """A mail as today's mailers write it: UTF-8 throughout, an encoded and
    folded subject and names, the text in base64 with an HTML alternative,
    a picture whose name is written the RFC 2231 way, and a CSV table."""
    from email.message import EmailMessage
    from email import policy
    m = EmailMessage(policy=policy.default)
    m["From"] = "Ingrid Sørensen <ingrid.sorensen@fjordline.example>"
    m["To"] = "Team Nord <team-nord@example.org>"
    m["Cc"] = "Paweł Kowalczyk <pawel.kowalczyk@example.org>"
    m["Subject"] = "Grüße aus Tromsø – das Polarlicht von gestern und die Übersicht für März"
    m["Date"] = "Wed, 4 Mar 2026 08:12:40 +0100"
    m["Message-ID"] = "<polarlicht-0304.ingrid@fjordline.example>"
    m.set_content(MODERN_TEXT, cte="base64")
    m.add_alternative(MODERN_HTML, subtype="html", cte="quoted-printable")
    m.add_attachment(aurora_png(), maintype="image", subtype="png", filename="Nordlicht über Tromsø.png")
    table = "Datum;Ort;Stärke\n2026-03-01;Tromsø;Kp 5\n2026-03-03;Alta;Kp 4\n"
    m.add_attachment(table.encode("utf-8"), maintype="text", subtype="csv", filename="Übersicht März.csv")
    random.seed(20260304)  # the boundaries Python draws
    return m.as_bytes(policy=policy.default)


def logo_png():
    """A round emblem in the newsletter's colours."""
    def pixel(x, y):
        d = (x - 20) ** 2 + (y - 20) ** 2
        return (255, 196, 40) if d < 256 else (255, 255, 255) if d < 324 else (11, 61, 145)

    return png(40, 40, pixel)


def shares_png():
    """A bar chart of the shares in the newsletter's table."""
    bars = [(24, 104, 14), (136, 216, 102), (248, 328, 130), (360, 440, 150)]

    def pixel(x, y):
        for left, right, top in bars:
            if left <= x < right and top <= y < 170:
                return (38, 110, 200)
        return (90, 90, 90) if y == 170 else (246, 248, 251)

    return png(464, 180, pixel)


NEWSLETTER_TEXT = """\
Nordlicht Weekly, issue 52

The languages of 2026

Our yearly count of the languages our readers write in:
Python 28.1 % (+1.2), C++ 11.2 % (-0.3), Rust 6.0 % (+2.1), Go 4.4 % (+0.2).

Read it online: https://nordlicht.example/weekly/52
Unsubscribe: https://nordlicht.example/unsubscribe
"""

NEWSLETTER_HTML = """\
<!DOCTYPE html>
<html><head><meta charset="utf-8">
<style>
body { margin: 0; background: #eef1f5; font-family: Arial, Helvetica, sans-serif; color: #1d2733; }
.masthead { background: #0b3d91; color: #ffffff; padding: 14px 20px; }
.masthead b { font-size: 22px; }
h1 { font-size: 24px; margin: 0 0 8px; }
td.body { padding: 20px; }
table.shares th { background: #e4e9f0; text-align: left; }
table.shares td, table.shares th { padding: 6px 10px; border-bottom: 1px solid #d5dbe3; }
.up { color: #1c7c3c; } .down { color: #b3261e; }
.footer { font-size: 12px; color: #6b7785; padding: 14px 20px; }
</style></head>
<body>
<table width="100%" cellpadding="0" cellspacing="0" style="background: #eef1f5"><tr><td align="center" style="padding: 16px 8px">
<table width="600" cellpadding="0" cellspacing="0" style="background: #ffffff; max-width: 600px">
<tr><td class="masthead"><img src="cid:logo@nordlicht.example" width="40" height="40" alt="Nordlicht" style="vertical-align: middle">
&nbsp;<b>Nordlicht Weekly</b> &middot; issue 52</td></tr>
<tr><td class="body">
<h1>The languages of 2026</h1>
<p>Our yearly count of the languages our readers write in, with the change since last year.</p>
<table class="shares" width="100%" cellpadding="0" cellspacing="0">
<tr><th>Language</th><th>Share</th><th>Change</th></tr>
<tr><td>Python</td><td>28.1 %</td><td class="up">+1.2</td></tr>
<tr><td>C++</td><td>11.2 %</td><td class="down">&minus;0.3</td></tr>
<tr><td>Rust</td><td>6.0 %</td><td class="up">+2.1</td></tr>
<tr><td>Go</td><td>4.4 %</td><td class="up">+0.2</td></tr>
</table>
<p><img src="cid:shares@nordlicht.example" width="464" height="180" alt="The shares as bars"></p>
<p>From our sponsor:<br><img src="https://ads.example.net/banner-468x60.png" width="468" height="60" alt="Sponsor banner"></p>
<p><a href="https://nordlicht.example/weekly/52">Read it online</a></p>
</td></tr>
<tr><td class="footer">Nordlicht Media, Storgata 1, 9008 Troms&oslash; &middot;
<a href="https://nordlicht.example/unsubscribe">Unsubscribe</a>
<img src="https://track.example.net/open.gif?id=52" width="1" height="1" alt=""></td></tr>
</table></td></tr></table>
</body></html>
"""


def newsletter_eml():
    """A newsletter as mailing services send it: a plain-text alternative and
    an HTML one with a table, its pictures in a multipart/related (by
    Content-ID), a picture and a tracking pixel from the web."""
    from email.message import EmailMessage
    from email import policy
    m = EmailMessage(policy=policy.default)
    m["From"] = "Nordlicht Weekly <news@nordlicht.example>"
    m["Reply-To"] = "Nordlicht Redaktion <redaktion@nordlicht.example>"
    m["To"] = "Ingrid Sørensen <ingrid.sorensen@fjordline.example>"
    m["Subject"] = "Nordlicht Weekly 52: the languages of 2026"
    m["Date"] = "Tue, 22 Dec 2026 07:00:00 +0100"
    m["Message-ID"] = "<weekly-52@nordlicht.example>"
    m.set_content(NEWSLETTER_TEXT)
    m.add_alternative(NEWSLETTER_HTML, subtype="html", cte="quoted-printable")
    html = m.get_payload()[1]
    html.add_related(logo_png(), "image", "png", cid="<logo@nordlicht.example>")
    html.add_related(shares_png(), "image", "png", cid="<shares@nordlicht.example>")
    random.seed(20261222)  # the boundaries Python draws
    return m.as_bytes(policy=policy.default)


def sunset_set():
    lines = uu_lines("sunset.png", sunset_png())[1:]
    third = (len(lines) + 2) // 3
    chunks = [lines[:third], lines[third:2 * third], lines[2 * third:]]
    header = """\
From: Jonas Berg <jberg@example.net>
Newsgroups: alt.binaries.pictures.misc
Subject: Sunset over the harbour - sunset.png ({n}/3)
Date: Sat, 5 Dec 2026 18:40:{s:02d} +0000
Message-ID: <sunset-part{n}.jberg@example.net>

"""
    intro = "Taken last Tuesday from the pier, posted in three parts.\n\nbegin 644 sunset.png\n"
    for n, chunk in enumerate(chunks, start=1):
        text = header.format(n=n, s=10 + n) + (intro if n == 1 else "") + "\n".join(chunk) + "\n"
        write(f"sunset.{n:03d}", text)


def main():
    write("report.eml", REPORT.format(attachment="\n".join(uu_lines("q3-figures.csv.gz", figures_gz()))),
          encoding="latin-1")
    write("chart.eml", chart_eml())
    with open("modern.eml", "wb") as f:
        f.write(modern_eml())
    with open("newsletter.eml", "wb") as f:
        f.write(newsletter_eml())
    write("shift-jis.txt", SHIFT_JIS, encoding="cp932")
    with open("greetings-utf16.txt", "wb") as f:
        f.write(b"\xff\xfe" + GREETINGS.replace("\n", "\r\n").encode("utf-16-le"))
    sunset_set()


if __name__ == "__main__":
    main()
