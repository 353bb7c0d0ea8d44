#!/usr/bin/env python3
"""Writes the seeds of the mail-text harness into fuzz/corpus/mailtext/, and
the same into fuzz/corpus/reader/ for the harness of txview's reader:
messages made with Python's EmailMessage the way the mail-text tests make
them (nested alternative and related parts, base64 and quoted-printable
text, RFC 2231 names, attached messages), one with its files in a
winmail.dat part (TNEF), HTML mail as Outlook, newsletters and hostile
senders write it, mail of the shapes a reader meets, and an mbox of a few
of them.

Each seed is one leading control byte (the mailbox reader's chunk size; the
reader's forced charset, raw view, the alternative it prefers, its width,
and whether HTML is handed out whole) followed by the mail. The output is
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


OUTLOOK = """<html xmlns:o="urn:schemas-microsoft-com:office:office"><head>
<meta http-equiv=Content-Type content="text/html; charset=windows-1252">
<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/></o:OfficeDocumentSettings></xml><![endif]-->
<style><!-- p.MsoNormal, li.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;}
@page WordSection1 {size:612.0pt 792.0pt;} div.WordSection1 {page:WordSection1;} --></style></head>
<body lang=DE link="#0563C1"><div class=WordSection1><p class=MsoNormal>Hallo Anna,<o:p></o:p></p>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<table class=MsoNormalTable border=0 cellspacing=0 cellpadding=0 style='border-collapse:collapse'>
<tr><td width=80 valign=top><p class=MsoNormal><b>Position<o:p></o:p></b></p></td>
<td width=120><p class=MsoNormal><b>Menge<o:p></o:p></b></p></td><td><p class=MsoNormal align=right>Preis<o:p></o:p></p></td></tr>
<tr><td><p class=MsoNormal>1<o:p></o:p></p></td><td><p class=MsoNormal>20 St\xfcck<o:p></o:p></p></td>
<td><p class=MsoNormal align=right>12,50 \x80<o:p></o:p></p></td></tr></table>
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span
style='font-family:Symbol'>\xb7<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp; </span></span><![endif]>Lieferung<o:p></o:p></p>
<p class=MsoNormal><a href="mailto:anna@example.de">anna@example.de</a><o:p></o:p></p></div></body></html>"""

NEWSLETTER = """<!DOCTYPE html><html><head><style>@media only screen and (max-width:600px){.col{width:100%!important}}
body{margin:0;background:#eee}</style></head><body><table width="100%" bgcolor="#eeeeee"><tr><td align="center">
<table width="600" cellpadding="0" cellspacing="0"><tr><td><img src="cid:logo@example.org" alt="Weekly" width="200"></td></tr>
<tr><td style="padding:20px;font:14px/1.4 Arial,sans-serif"><h1>Top languages</h1><p>The index counts searches.</p>
<table><tr><th>Language</th><th>Share</th></tr><tr><td>Python</td><td align="right">28.1 %</td></tr></table>
<img src="https://img.example.com/banner.png" width="600" height="200" alt="Sale">
<img src="http://track.example.com/open.gif?id=1" width="1" height="1"></td></tr>
<tr><td class="col" background="https://img.example.com/bg.png"><a href="https://news.example.com/u?id=1">Unsubscribe</a></td></tr>
</table></td></tr></table></body></html>"""

HOSTILE = """<script>alert(1)</script><img src=x onerror=alert(1)><a href="java&#x09;script:alert(1)">j</a>
<svg><script>alert(1)</script></svg><math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style>
</mglyph></table></mtext></math><noscript><p title="</noscript><img src=x onerror=alert(1)>">n</p></noscript>
<div style="background:url(http://evil.example/x);width:expression(alert(1))">c</div><style>@import 'x.css';
p{background:\\75 rl(x)}</style><meta http-equiv=refresh content="0;url=javascript:alert(1)"><base href="http://evil.example/">
<form action="http://evil.example/"><button formaction="javascript:alert(1)">b</button></form><iframe srcdoc="<script>alert(1)</script>">
</iframe><object data="data:text/html,x"></object><!--><script>alert(1)</script>--><![CDATA[<script>alert(1)</script>]]>"""


def html_messages():
    from email.message import EmailMessage
    from email import policy
    out = []
    m = EmailMessage(policy=policy.default)
    m["Subject"] = "Bestellung"
    m.set_content("Hallo Anna,\n\nanbei die Bestellung.\n")
    m.add_alternative(OUTLOOK.encode("latin-1").decode("cp1252").encode("cp1252"), maintype="text", subtype="html",
                      cte="quoted-printable")
    out.append(m)
    m = EmailMessage(policy=policy.default)
    m["Subject"] = "Weekly"
    m.set_content("To view this email, please use an HTML-capable mail reader.\n")
    m.add_alternative(NEWSLETTER, subtype="html")
    m.get_payload()[1].add_related(mail_oracle.PICTURE, maintype="image", subtype="png", cid="<logo@example.org>")
    out.append(m)
    m = EmailMessage(policy=policy.default)
    m["Subject"] = "hostile"
    m.set_content(HOSTILE, subtype="html", cte="base64")
    out.append(m)
    return out


def main():
    rng = random.Random(5)
    random.seed(5)  # the boundaries Python draws
    messages = [mail_oracle.make_message(rng, i) for i in range(8)]
    for i, msg in enumerate(messages):
        write("message-%d" % i, bytes([7 * i + 1]) + msg.as_bytes())
    for i, msg in enumerate(html_messages()):
        write("html-%d" % i, bytes([11 * i + 3]) + msg.as_bytes())
        # As the page reads them: the HTML preferred and handed out whole.
        write("html-page-%d" % i, bytes([0x48 + i]) + msg.as_bytes())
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
