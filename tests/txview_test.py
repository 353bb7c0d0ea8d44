#!/usr/bin/env python3
"""txview driven as a user drives it: the built program run on real files in
a temporary folder, its output, files and exit status checked.

Run by CTest, one test class per CTest test: txview_test.py ViewTest. The
program comes from $TXVIEW, the samples from $TXF_SOURCE_DIR/examples.
"""
import base64
import binascii
import email
import email.header
import email.message
import email.policy
import fcntl
import html.parser
import json
import mailbox
import os
import itertools
import pty
import quopri
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import unittest
import urllib.parse

TXVIEW = os.environ.get("TXVIEW", "")
SOURCE = os.environ.get("TXF_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")

sys.path.insert(0, EXAMPLES)
import make_examples  # noqa: E402  (the samples' own payloads, made without the filter)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attachment_oracle  # noqa: E402


def run(*args, cwd=None, env=None, stderr=subprocess.PIPE, input=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([TXVIEW, *args], cwd=cwd, env=full_env, stdout=subprocess.PIPE, stderr=stderr,
                          timeout=120, input=input)


def example(name):
    return os.path.join(EXAMPLES, name)


def uu_text(name, data, before="Here it is:\n\n", after="\nbye\n"):
    lines = [binascii.b2a_uu(data[i:i + 45], backtick=True).decode("ascii").rstrip("\n")
             for i in range(0, len(data), 45)]
    return (before + f"begin 644 {name}\n" + "\n".join(lines) + "\n`\nend\n" + after).encode("latin-1")


def mime_text(disposition, data):
    body = base64.encodebytes(data).decode("ascii")
    return ("From: a@example.org\nSubject: files\nMIME-Version: 1.0\n"
            'Content-Type: multipart/mixed; boundary="BB"\n\n--BB\nContent-Type: text/plain\n\nhello\n'
            "--BB\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
            f"{disposition}\n\n{body}--BB--\n").encode("latin-1")


UU = "".join(chr(0x20 + i) for i in range(64))
XX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def xx_text(name, data):
    lines = ["".join(XX[(ord(c) - 0x20) & 63] for c in binascii.b2a_uu(data[i:i + 45]).decode().rstrip("\n"))
             for i in range(0, len(data), 45)]
    return (f"begin 644 {name}\n" + "\n".join(lines) + "\n+\nend\n").encode("ascii")


PAYLOAD = bytes(range(256)) * 3


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="txview-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def ok(self, *args, **kw):
        r = run(*args, **kw)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout.decode("utf-8")

    def files(self, folder):
        return sorted(os.listdir(folder))

    @staticmethod
    def read(*path):
        with open(os.path.join(*path), "rb") as f:
            return f.read()

    def big_attachment(self):
        """A text with one uuencoded attachment of 3 MiB, and the folder to extract to."""
        big = bytes((i * 7919) & 0xFF for i in range(3 * 1024 * 1024))
        return big, self.write("big.txt", uu_text("big.bin", big)), os.path.join(self.tmp, "out")

    def interrupted(self, path, out, sig):
        """txview extract PATH -o OUT, sent sig while it writes a file: its
        exit status and the files left in OUT."""
        shutil.rmtree(out, ignore_errors=True)
        proc = subprocess.Popen([TXVIEW, "extract", path, "-o", out], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        while proc.poll() is None and not self._writing(out):
            pass
        proc.send_signal(sig)
        status = proc.wait(timeout=60)
        return status, self.files(out) if os.path.isdir(out) else []

    @staticmethod
    def _writing(folder):
        """A temporary file with data in it stands in the folder."""
        try:
            return any(n.endswith(".part") and os.stat(os.path.join(folder, n)).st_size > 0
                       for n in os.listdir(folder))
        except OSError:
            return False

    def assertHas(self, text, part):
        """assertIn without printing a long text."""
        if part not in text:
            self.fail(f"{part!r} is missing (output of {len(text)} characters)")


class ViewTest(Case):
    def test_mail_shows_header_block_text_and_attachment_line(self):
        out = self.ok(example("report.eml"))
        lines = out.split("\n")
        self.assertEqual(lines[:6], [
            "From: Marta Lindqvist <marta.lindqvist@northwind-tools.example>",
            "To: Finance Team <finance@example.org>",
            "Subject: Q3 figures and next year's budget",
            "Date: Thu, 10 Dec 2026 09:13:55 +0100",
            "",
            "Hello all,"])
        # the quoted-printable body decoded, in Windows-1252
        self.assertHas(out, "caf\u00e9 in the north office came in under its budget of \u20ac12,400.")
        self.assertHas(out, "\n[attachment 1: q3-figures.csv.gz, uuencoded, 238 bytes]\n")
        self.assertNotIn("begin 644", out)
        self.assertNotIn("M'XL", out)  # no encoded line shows
        # neither the raw header nor the MIME structure
        for structure in ("Return-Path:", "Message-ID:", "--NW-7731-part", "Content-Transfer-Encoding",
                          "This is a multi-part message"):
            self.assertNotIn(structure, out)
        # all of it with --raw, the fields the filter tagged first
        raw = self.ok("view", "--raw", example("report.eml"))
        self.assertEqual(raw.split("\n")[:5], [
            "From: Marta Lindqvist <marta.lindqvist@northwind-tools.example>",
            "Subject: Q3 figures and next year's budget",
            "Date: Thu, 10 Dec 2026 09:13:55 +0100",
            "",
            "Return-Path: <marta.lindqvist@northwind-tools.example>"])
        for structure in ("Message-ID:", "--NW-7731-part", "Content-Transfer-Encoding", "caf\u00e9 in the north"):
            self.assertHas(raw, structure)

    def test_header_block_in_a_fixed_order_and_only_from_the_header(self):
        mail = (b"Date: Mon, 7 Dec 2026 09:30:00 +0100\r\nSubject: figures\r\nFrom: Ann <ann@example.org>\r\n"
                b"\r\nFrom: not a field any more\r\n")
        block = "From: Ann <ann@example.org>\nSubject: figures\nDate: Mon, 7 Dec 2026 09:30:00 +0100\n\n"
        path = self.write("m.txt", mail)
        self.assertEqual(self.ok(path), block + "From: not a field any more\n")
        self.assertEqual(self.ok("view", "--raw", path), block + mail.decode().replace("\r\n", "\n"))
        self.assertEqual(self.ok(self.write("p.txt", b"\r\nFrom: me\r\n")), "\nFrom: me\n")

    def test_view_is_the_default_command(self):
        self.assertEqual(self.ok(example("chart.eml")), self.ok("view", example("chart.eml")))

    def test_character_sets_convert_to_utf8(self):
        text = "Line one\u2014\nsecond line\n"
        cases = [
            # (type, text, codec, bytes before the text)
            ("ShiftJIS", "吾輩は猫である。名前はまだ無い。ﾈｺ\n", "cp932", b""),
            ("Japanese EUC", "吾輩は猫である。\n", "euc_jp", b""),
            ("Chinese GB", "你好，世界。\n", "gbk", b""),
            ("Korean Hangul", "안녕하세요, 세계.\n", "cp949", b""),
            ("Chinese Big 5", "臺灣，你好。\n", "cp950", b""),
            ("Latin2", "Żółć gęślą jaźń.\n", "cp852", b""),
            ("Cyrillic (Ansi 1251)", "Привет, мир.\n", "cp1251", b""),
            ("Cyrillic (KOI8-R)", "Привет, мир.\n", "koi8_r", b""),
            ("Mac 8 bit", "Caf\u00e9 cr\u00e8me \u2020\n", "mac_roman", b""),
            ("ANSI 8 bit", "Caf\u00e9 \u20ac5 \u201cquoted\u201d\n", "cp1252", b""),
            ("ANSI 8 bit", text + "emoji \U0001F30D\tend\n", "utf-16-le", b"\xff\xfe"),
            ("ANSI 8 bit", text + "emoji \U0001F30D\n", "utf-16-be", b"\xfe\xff"),
            ("Unicode", "no mark \u00e9\n", "utf-16-le", b""),
            ("ASCII 8 bit", "plain text\n", "ascii", b""),
        ]
        for type_name, content, codec, mark in cases:
            with self.subTest(type=type_name, codec=codec):
                path = self.write(f"t-{codec}.txt", mark + content.replace("\n", "\r\n").encode(codec))
                self.assertEqual(self.ok("--type", type_name, path), content)

    def test_example_texts(self):
        expected = make_examples.SHIFT_JIS
        self.assertEqual(self.ok("--type", "ShiftJIS", example("shift-jis.txt")), expected)
        self.assertEqual(self.ok(example("greetings-utf16.txt")), make_examples.GREETINGS)

    def test_bad_characters_become_replacement_and_the_line_goes_on(self):
        cases = [
            ("ASCII 8 bit", b"caf\xe9 and tea\r\nnext\r\n", "caf\ufffd and tea\nnext\n"),
            ("ANSI 8 bit", b"a\x81b\r\n", "a\ufffdb\n"),  # 0x81 has no character in Windows-1252
            ("Unicode", "x".encode("utf-16-le") + b"\x00\xd8" + "A\r\n".encode("utf-16-le"), "x\ufffdA\n"),
            ("Unicode", "end ".encode("utf-16-le") + b"\x3c\xd8", "end \ufffd\n"),  # a pair cut by the end
        ]
        for type_name, data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.ok("--type", type_name, self.write("bad.txt", data)), expected)

    def test_control_characters_cannot_reach_the_terminal(self):
        path = self.write("esc.txt", b"red \x1b[31mALERT\x07\x7f done\r\n")
        self.assertEqual(self.ok(path), "red \u241b[31mALERT\u2407\u2421 done\n")

    def test_long_lines_stay_whole(self):
        line = "".join(chr(0x61 + i % 26) for i in range(3000))
        for name, data in [("ansi.txt", line.encode("ascii") + b"\r\nnext\r\n"),
                           ("utf16.txt", b"\xff\xfe" + (line + "\r\nnext\r\n").encode("utf-16-le"))]:
            with self.subTest(name):
                self.assertEqual(self.ok(self.write(name, data)), line + "\nnext\n")

    def test_multi_part_and_base64_attachment_lines(self):
        self.assertHas(self.ok(example("sunset.001")), "[attachment 1: sunset.png, uuencoded, 21707 bytes, in 3 files]")
        self.assertHas(self.ok(example("chart.eml")), "[attachment 1: chart.png, image/png, base64, 202 bytes]")

    def test_text_goes_on_after_each_attachment(self):
        data = (uu_text("one.bin", b"first", before="intro\n", after="between\n") +
                uu_text("two.bin", PAYLOAD, before="", after="last line\n"))
        self.assertEqual(self.ok(self.write("two.txt", data)),
                         "intro\n[attachment 1: one.bin, uuencoded, 5 bytes]\nbetween\n"
                         "[attachment 2: two.bin, uuencoded, 768 bytes]\nlast line\n")

    def test_empty_file_and_text_without_final_line_end(self):
        self.assertEqual(self.ok(self.write("empty.txt", b"")), "")
        self.assertEqual(self.ok(self.write("last.txt", b"one\r\ntwo")), "one\ntwo\n")


class ListTest(Case):
    def test_lines_and_json(self):
        block = {"message": 1, "index": 1, "content_type": None, "charset": None, "disposition": None,
                 "inline_text": False, "kind": "file", "container": None, "damaged": False}
        cases = [
            ("report.eml", "1  q3-figures.csv.gz  uuencode  238 bytes\n",
             dict(block, name="q3-figures.csv.gz", safe_name="q3-figures.csv.gz", encoding="uuencode", size=238,
                  parts=[])),
            ("chart.eml", "1  chart.png  base64  202 bytes\n",
             dict(block, name="chart.png", safe_name="chart.png", encoding="base64", size=202, parts=[],
                  content_type="image/png", disposition="attachment")),
            ("sunset.001", "1  sunset.png  uuencode  21707 bytes  parts: sunset.001 sunset.002 sunset.003\n",
             dict(block, name="sunset.png", safe_name="sunset.png", encoding="uuencode", size=21707,
                  parts=["sunset.001", "sunset.002", "sunset.003"])),
        ]
        for name, text, record in cases:
            with self.subTest(name):
                self.assertEqual(self.ok("list", example(name)), text)
                self.assertEqual([json.loads(l) for l in self.ok("list", "--json", example(name)).splitlines()],
                                 [dict(record, file=example(name))])

    def test_several_kinds_and_none(self):
        data = uu_text("one.bin", b"first") + xx_text("pic.gif", PAYLOAD[:100]) + uu_text("two.bin", PAYLOAD)
        self.assertEqual(self.ok("list", self.write("many.txt", data)),
                         "1  one.bin  uuencode  5 bytes\n2  pic.gif  xxencode  100 bytes\n"
                         "3  two.bin  uuencode  768 bytes\n")
        self.assertEqual(self.ok("list", self.write("none.txt", b"no attachments here\r\n")), "")
        # a base64 part without a byte: the stream refuses every seek
        empty = mime_text('Content-Disposition: attachment; filename="empty.bin"', b"")
        self.assertEqual(self.ok("list", self.write("empty.eml", empty)), "1  empty.bin  base64  0 bytes\n")


    def test_list_gives_the_sizes_extract_writes(self):
        # Each attachment is measured with the scanning state of its own
        # announcement, as extract reads it: a base64 part of a nested
        # message ends at the boundary of its own part. Python's own mails.
        data = "/usr/lib/python3.11/test/test_email/data"
        mails = sorted(n for n in os.listdir(data) if n.startswith("msg_")) if os.path.isdir(data) else []
        self.assertIn("msg_38.txt", mails)  # nested parts whose boundaries differ
        for name in mails:
            with self.subTest(name):
                path = os.path.join(data, name)
                listed = [r["size"] for r in map(json.loads, self.ok("list", "--json", path).splitlines())]
                out = os.path.join(self.tmp, name)
                r = run("extract", path, "-o", out)
                wrote = [int(line.rsplit("(", 1)[1].split()[0]) for line in r.stdout.decode().splitlines()]
                self.assertEqual(listed, wrote)


class ExtractTest(Case):
    def test_matches_uudecode_munpack_and_python_email(self):
        out = os.path.join(self.tmp, "out")
        for name in ("report.eml", "chart.eml", "sunset.001"):
            self.ok("extract", example(name), "-o", out)
        self.assertEqual(self.files(out), ["chart.png", "q3-figures.csv.gz", "sunset.png"])
        ref = os.path.join(self.tmp, "ref")
        os.mkdir(ref)
        # sharutils uudecode on the mail, and on the set's encoded lines joined
        subprocess.run(["uudecode", "-o", os.path.join(ref, "q3.gz"), example("report.eml")], check=True)
        joined = []
        for n in (1, 2, 3):
            text = open(example(f"sunset.00{n}"), encoding="ascii").read().replace("\r\n", "\n")
            body = text[text.index("begin "):] if n == 1 else text.split("\n\n", 1)[1]
            joined.append(body)
        self.write("joined.uu", "".join(joined).encode("ascii"))
        subprocess.run(["uudecode", "-o", os.path.join(ref, "sunset.png"), os.path.join(self.tmp, "joined.uu")],
                       check=True)
        # mpack's munpack on the MIME message
        subprocess.run(["munpack", "-q", "-C", ref, example("chart.eml")], check=True, stdout=subprocess.DEVNULL)
        with open(example("chart.eml"), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        by_email = [part.get_content() for part in message.iter_attachments()]
        self.assertEqual(len(by_email), 1)

        read = self.read
        self.assertEqual(read(out, "q3-figures.csv.gz"), read(ref, "q3.gz"))
        self.assertEqual(read(out, "sunset.png"), read(ref, "sunset.png"))
        self.assertEqual(read(out, "chart.png"), read(ref, "chart.png"))
        self.assertEqual(read(out, "chart.png"), by_email[0])
        self.assertEqual(read(out, "sunset.png"), make_examples.sunset_png())

    def test_choose_by_index_and_name(self):
        path = self.write("two.txt", uu_text("one.bin", b"first") + uu_text("two.bin", b"second"))
        out = os.path.join(self.tmp, "out")
        self.assertEqual(self.ok("extract", path, "-n", "2", "-o", out), f"wrote {out}/two.bin (6 bytes)\n")
        self.assertEqual(self.files(out), ["two.bin"])
        self.ok("extract", path, "--name", "one.bin", "-o", out)
        self.assertEqual(self.files(out), ["one.bin", "two.bin"])

    def test_default_folder_is_the_current_one(self):
        path = self.write("in/a.txt", uu_text("here.bin", b"data"))
        self.assertEqual(self.ok("extract", path, cwd=self.tmp), "wrote here.bin (4 bytes)\n")
        self.assertEqual(self.read(self.tmp, "here.bin"), b"data")

    def test_existing_files_are_kept_unless_forced(self):
        path = self.write("a.txt", uu_text("x.tar.gz", PAYLOAD))
        out = os.path.join(self.tmp, "out")
        self.write("out/x.tar.gz", b"mine")
        self.ok("extract", path, "-o", out)
        self.ok("extract", path, "-o", out)
        self.assertEqual(self.files(out), ["x.tar-1.gz", "x.tar-2.gz", "x.tar.gz"])
        self.assertEqual(self.read(out, "x.tar.gz"), b"mine")
        self.ok("extract", path, "-o", out, "--force")
        self.assertEqual(self.read(out, "x.tar.gz"), PAYLOAD)

    def test_progress_bar_on_a_terminal_only(self):
        big, path, out = self.big_attachment()
        r = run("extract", path, "-o", out)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        master, slave = pty.openpty()
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: self._read(master), b"")))
        reader.start()
        r = run("extract", path, "-o", out, "--force", stderr=slave)
        self.assertEqual(r.returncode, 0)
        shown = b"".join(self._drain(master, slave, reader, chunks)).decode(errors="replace")
        self.assertIn("big.bin", shown)
        self.assertIn("100%", shown)
        self.assertEqual(self.read(out, "big.bin"), big)
        # The bar fits the terminal, however narrow, and its line is cleared.
        for columns in (40, 60, 132):
            with self.subTest(columns=columns):
                master, slave = pty.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                chunks = []
                reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: self._read(master), b"")))
                reader.start()
                self.assertEqual(run("extract", path, "-o", out, "--force", stderr=slave).returncode, 0)
                drawn = b"".join(self._drain(master, slave, reader, chunks)).decode(errors="replace").split("\r")
                self.assertTrue(any("100%" in d for d in drawn) or columns < 50, drawn)
                self.assertLess(max(len(d) for d in drawn), columns)
        # Texts read at once: one bar at a time, each of one file until it is
        # cleared, never two drawn over each other.
        others = [self.write(f"again-{k}.txt", uu_text(f"again-{k}.bin", big)) for k in range(3)]
        master, slave = pty.openpty()
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: self._read(master), b"")))
        reader.start()
        self.assertEqual(run("extract", path, *others, "-o", out, "--force", "--jobs", "4", stderr=slave).returncode,
                         0)
        drawn = b"".join(self._drain(master, slave, reader, chunks)).decode(errors="replace").split("\r")
        bars = [set()]
        for d in drawn:
            if d.strip():
                bars[-1].add(d.split()[0])
            else:
                bars.append(set())  # cleared
        self.assertTrue(any(bars), drawn)
        self.assertEqual([b for b in bars if len(b) > 1], [], drawn)

    @staticmethod
    def _drain(master, slave, reader, chunks):
        os.close(slave)
        reader.join(timeout=30)
        os.close(master)
        return chunks

    def test_interrupted_extraction_leaves_no_partial_file(self):
        big, path, out = self.big_attachment()
        killed = 0
        for attempt in range(5):
            status, left = self.interrupted(path, out, signal.SIGTERM)
            killed += status == -signal.SIGTERM
            self.assertFalse([n for n in left if n.endswith(".part")], left)
            if left:  # the signal came after the file was complete
                self.assertEqual(self.read(out, "big.bin"), big)
        self.assertGreater(killed, 0)

    @staticmethod
    def _read(fd):
        try:
            return os.read(fd, 4096)
        except OSError:
            return b""


    def test_each_part_read_with_the_boundary_of_its_own_part(self):
        # A nested part with a boundary of its own follows the first
        # attachment within a few lines, and many short lines go before: the
        # first attachment still ends at the outer boundary.
        payloads = {"a.bin": PAYLOAD * 9, "b.bin": b"short", "c.bin": bytes(reversed(PAYLOAD)) * 30}

        def part(name):
            return ('Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n'
                    f'Content-Disposition: attachment; filename="{name}"\n\n'
                    + base64.encodebytes(payloads[name]).decode("ascii"))
        note = "".join(f"line {i} of the note\n" for i in range(300))
        text = ("From: a@example.org\nSubject: nested\nMIME-Version: 1.0\n"
                'Content-Type: multipart/mixed; boundary="OUT"\n\n'
                f"--OUT\nContent-Type: text/plain\n\n{note}"
                f"--OUT\n{part('a.bin')}"
                '--OUT\nContent-Type: multipart/alternative; boundary="IN"\n\n'
                f"--IN\nContent-Type: text/plain\n\n{note}"
                f"--IN\n{part('b.bin')}--IN\n{part('c.bin')}--IN--\n\n--OUT--\n").encode("ascii")
        path = self.write("nested.eml", text)
        message = email.message_from_bytes(text, policy=email.policy.default)
        by_email = {p.get_filename(): p.get_content() for p in message.walk() if p.get_filename()}
        self.assertEqual(by_email, payloads)
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        for name, data in payloads.items():
            self.assertEqual(self.read(out, name), data, name)
        # One at a time, by index and by name, the same bytes.
        for index, name in enumerate(payloads, 1):
            one = os.path.join(self.tmp, f"one-{index}")
            self.ok("extract", path, "-n", str(index), "-o", one)
            self.assertEqual(self.files(one), [name])
            self.assertEqual(self.read(one, name), payloads[name])
        named = os.path.join(self.tmp, "named")
        self.ok("extract", path, "--name", "c.bin", "-o", named, "--sync")
        self.assertEqual(self.files(named), ["c.bin"])
        self.assertEqual(self.read(named, "c.bin"), payloads["c.bin"])


class SafetyTest(Case):
    """Names from a text are untrusted: nothing may land outside the folder."""

    def extract(self, data, *extra):
        out = os.path.join(self.tmp, "d1", "d2", "d3", "out")
        path = self.write("in.txt", data)
        r = run("extract", path, "-o", out, *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def everything(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.tmp)
                      for d, _, names in os.walk(self.tmp) for f in names)

    def test_hostile_names(self):
        cases = [
            ("../../etc/passwd", "passwd"),
            ("../../../../x.sh", "x.sh"),
            ("/abs/path", "path"),
            ("C:\\dir\\x", "x"),
            ("..", "attachment-1.bin"),
            (".bashrc", "_bashrc"),
            ("-rf", "_rf"),
            ("evil\x1b[2Jname", "evil_[2Jname"),
            ("tab\there\x7f", "tab_here_"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                out = self.extract(uu_text(name, PAYLOAD))
                self.assertEqual(self.everything(), ["d1/d2/d3/out/" + expected, "in.txt"])
                self.assertEqual(self.read(out, expected), PAYLOAD)
                shutil.rmtree(os.path.join(self.tmp, "d1"))
        self.assertFalse(os.path.exists("/abs/path"))

    def test_hostile_mime_names(self):
        cases = [
            ('Content-Disposition: attachment; filename="../../etc/passwd"', "passwd"),
            # a name folded over two header lines is read whole, as Python reads it
            ('Content-Disposition: attachment; filename="first\n second.bin"', "first second.bin"),
            ("Content-Disposition: attachment", "attachment-1.bin"),
        ]
        for disposition, expected in cases:
            with self.subTest(disposition=disposition):
                out = self.extract(mime_text(disposition, PAYLOAD))
                self.assertEqual(self.files(out), [expected])
                self.assertEqual(self.read(out, expected), PAYLOAD)
                shutil.rmtree(os.path.join(self.tmp, "d1"))

    def test_names_that_read_as_others_and_escapes_in_file_names(self):
        # A right-to-left override makes "invoice\u202egpj.exe" read as
        # "invoiceexe.jpg"; zero-width and line-separator characters hide
        # too. Every name shown or saved has them replaced; the JSON keeps the
        # raw name, escaped.
        names = ["invoice\u202egpj.exe", "zero\u200bwidth.txt", "two\u2028lines.txt", "bom\ufeff.bin"]
        m = message("Names", "a <a@example.org>")
        m.set_content("see attached\n")
        for name in names:
            m.add_attachment(b"data", maintype="application", subtype="octet-stream", filename=name)
        path = self.write("bidi.eml", as_bytes(m))
        listed = self.ok("list", path)
        shown = self.ok(path)
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        records = [json.loads(line) for line in self.ok("list", "--json", path).splitlines()]
        for text in (listed, shown, "".join(self.files(out)), "".join(r["safe_name"] for r in records)):
            for hidden in "\u202e\u200b\u2028\ufeff":
                self.assertNotIn(hidden, text)
        self.assertIn("invoice_gpj.exe", self.files(out))
        self.assertEqual([r["name"] for r in records if r["name"] != None][-4:], names)
        raw = run("list", "--json", path).stdout
        self.assertNotIn("\u202e".encode(), raw)
        self.assertIn(b"\\u202e", raw)

    def test_file_names_of_the_system_on_every_output(self):
        # A file's own name is not UTF-8, or holds terminal escapes: JSON
        # stays valid UTF-8 (a byte that is no UTF-8 as \udcXX, as Python's
        # surrogateescape keeps it), and standard error shows every escape.
        odd = os.path.join(os.fsencode(self.tmp), b"caf\xe9-\x1b]0;pwned\x07.txt")
        with open(odd, "wb") as f:
            f.write(uu_text("x.bin", PAYLOAD))
        plain = os.path.join(os.fsencode(self.tmp), b"plain-\x1b[31m.txt")
        with open(plain, "wb") as f:
            f.write(b"no attachments\n")
        r = subprocess.run([os.fsencode(TXVIEW), b"list", b"--json", odd], capture_output=True, timeout=60)
        line = r.stdout.decode("utf-8")
        self.assertEqual(os.fsencode(json.loads(line)["file"]), odd)
        self.assertNotIn("\x1b", line)
        for args in ([b"list", plain], [b"extract", plain, b"-o", os.fsencode(self.tmp)],
                     [b"view", plain + b".missing"], [b"list", b"--files-from", plain + b".gone"]):
            with self.subTest(args=args):
                r = subprocess.run([os.fsencode(TXVIEW), *args], capture_output=True, timeout=60)
                self.assertTrue(r.stderr.startswith(b"txview: "), r.stderr)
                self.assertNotIn(b"\x1b", r.stderr)
                self.assertNotIn(b"\x07", r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1)

    def test_bytes_are_not_written_to_a_terminal_unless_forced(self):
        path = self.write("esc.txt", uu_text("esc.bin", b"\x1b]0;pwned\x07\x1b[2J" + PAYLOAD))
        for extra, refused in (([], True), (["--force"], False)):
            with self.subTest(extra=extra):
                leader, follower = pty.openpty()
                proc = subprocess.Popen([TXVIEW, "extract", path, "-n", "1", "-o", "-", *extra], stdout=follower,
                                        stderr=subprocess.PIPE)
                os.close(follower)
                got = b""
                while True:
                    try:
                        chunk = os.read(leader, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    got += chunk
                err = proc.stderr.read()
                self.assertEqual(proc.wait(timeout=60), 2 if refused else 0)
                os.close(leader)
                self.assertEqual(b"\x1b]0;pwned" in got, not refused)
                if refused:
                    self.assertEqual(len(err.splitlines()), 1)
                    self.assertIn(b"standard output is a terminal", err)

    def test_the_library_is_never_taken_from_the_current_folder(self):
        # Where the program's own path cannot be read (no /proc), the library
        # is the loader's to find: ./../lib/ must not be where it comes from.
        planted = os.path.join(self.tmp, "lib")
        os.makedirs(planted)
        shutil.copy(os.path.join(os.path.dirname(os.path.dirname(TXVIEW)), "lib", "libtxfilter.so.0"), planted)
        here = os.path.join(self.tmp, "here")
        os.makedirs(here)
        env = {"LD_PRELOAD": os.environ["TXF_FAIL_READ"], "TXF_NO_PROC_EXE": "1",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        r = run("--version", cwd=here, env=env)
        self.assertNotIn(b"../lib/libtxfilter", r.stdout)
        self.assertNotIn(planted.encode(), r.stdout)
        self.assertIn(b"filter library libtxfilter.so.0", r.stdout)

    def test_planted_symlink_is_never_followed(self):
        target = self.write("target.txt", b"precious")
        out = os.path.join(self.tmp, "d1", "d2", "d3", "out")
        os.makedirs(out)
        os.symlink(target, os.path.join(out, "passwd"))
        os.symlink(os.path.join(self.tmp, "missing"), os.path.join(out, "passwd-1"))  # dangling
        self.extract(uu_text("../../etc/passwd", PAYLOAD))
        self.assertEqual(self.files(out), ["passwd", "passwd-1", "passwd-2"])
        self.assertTrue(os.path.islink(os.path.join(out, "passwd")))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "missing")))
        self.extract(uu_text("../../etc/passwd", PAYLOAD), "--force")
        self.assertFalse(os.path.islink(os.path.join(out, "passwd")))  # the link itself was replaced
        self.assertEqual(self.read(target), b"precious")
        self.assertEqual(self.read(out, "passwd"), PAYLOAD)

    def test_no_temporary_file_is_left(self):
        out = self.extract(uu_text("a.bin", PAYLOAD) + uu_text("b.bin", PAYLOAD))
        self.assertEqual(self.files(out), ["a.bin", "b.bin"])


    def test_one_run_never_gives_two_files_one_name(self):
        # Three attachments of one name: each keeps its own bytes, with and
        # without --force, and a second forced run replaces the same three.
        payloads = [b"first", b"second", b"third"]
        path = self.write("same.txt", b"".join(uu_text("report.pdf", p) for p in payloads))
        for force in ([], ["--force"], ["--force"]):
            with self.subTest(force=force):
                out = os.path.join(self.tmp, "out-force" if force else "out")
                self.ok("extract", path, "-o", out, *force)
                self.assertEqual(self.files(out), ["report-1.pdf", "report-2.pdf", "report.pdf"])
                self.assertEqual([self.read(out, n) for n in ("report.pdf", "report-1.pdf", "report-2.pdf")],
                                 payloads)

    def test_numbered_names_never_run_out(self):
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        for k in range(10000):
            with open(os.path.join(out, "x.bin" if k == 0 else f"x-{k}.bin"), "wb"):
                pass
        path = self.write("x.txt", uu_text("x.bin", PAYLOAD) * 2)
        self.assertEqual(self.ok("extract", path, "-o", out),
                         f"wrote {out}/x-10000.bin (768 bytes)\nwrote {out}/x-10001.bin (768 bytes)\n")

    def test_force_replaces_only_files_and_links(self):
        # A pipe (and, as root, a device node) under the name: --force
        # refuses it and leaves it as it was; without --force the file gets
        # a numbered name beside it. Everything in the scratch folder.
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        nodes = {"fifo": os.mkfifo}
        if os.geteuid() == 0:
            nodes["null"] = lambda p: os.mknod(p, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        for name, make in nodes.items():
            with self.subTest(name):
                node = os.path.join(out, name)
                make(node)
                kind = stat.S_IFMT(os.lstat(node).st_mode)
                path = self.write(f"{name}.txt", uu_text(name, PAYLOAD))
                for args in (["extract", path, "-o", out, "--force"], ["html", path, "-o", node, "--force"]):
                    r = run(*args)
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (2, f"txview: {node}: not a regular file (--force replaces only files and "
                                         "links)\n"))
                    self.assertEqual(stat.S_IFMT(os.lstat(node).st_mode), kind)
                self.assertEqual(self.ok("extract", path, "-o", out), f"wrote {node}-1 (768 bytes)\n")
        self.assertEqual(self.files(out), sorted([n for n in nodes] + [n + "-1" for n in nodes]))


class ErrorTest(Case):
    def fails(self, *args, says):
        r = run(*args)
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, 2, err)
        self.assertEqual(err.count("\n"), 1, err)  # one line
        self.assertTrue(err.startswith("txview: "), err)
        for part in says:
            self.assertIn(part, err)
        return r

    def test_errors_name_the_file_and_the_cause(self):
        attached = self.write("one.txt", uu_text("a.bin", b"abc"))
        plain = self.write("plain.txt", b"text\r\n")
        missing = os.path.join(self.tmp, "missing.txt")
        cases = [
            (["view", missing], [missing, "No such file or directory"]),
            (["list", self.tmp], [self.tmp, "Is a directory"]),
            (["view", "/dev/null"], ["/dev/null", "not a regular file"]),
            (["--type", "EBCDIC", plain], ["unknown file type", "EBCDIC"]),
            (["--type", "4001", plain], ["unknown file type", "4001"]),
            (["extract", attached, "-n", "2", "-o", self.tmp], [attached, "no attachment 2 (it has 1)"]),
            (["extract", plain, "-n", "1"], [plain, "no attachment 1 (it has none)"]),
            (["extract", attached, "--name", "b.bin"], [attached, 'no attachment named "b.bin"']),
            (["extract", attached, "-n", "zero"], ["not an attachment index"]),
            (["extract", attached, "-o", plain + "/sub"], [plain, "Not a directory"]),
            (["extract", attached, "-o", plain], [plain, "Not a directory"]),
            (["view"], ["no file given"]),
            (["frobnicate", plain], ['unknown command "frobnicate"']),
            (["view", plain, missing], [missing, "No such file or directory"]),
            (["view", plain, "--raw", "--json"], ["--json goes with list only"]),
            (["list", plain, "--raw"], ["--raw goes with view only"]),
            (["view", "--charset", "no-such-set", plain], ['unknown charset "no-such-set"']),
            (["extract", attached, "-n", "1.0"], ["not an attachment index"]),
            (["--bogus", plain], ["unknown option --bogus"]),
            (["view", plain, "--json"], ["--json goes with list only"]),
            (["html", missing], [missing, "No such file or directory"]),
            (["html", missing, "-o", os.path.join(self.tmp, "p.html")], [missing, "No such file or directory"]),
            (["html", plain, "-o", self.tmp], [self.tmp, "Is a directory"]),
            (["html", plain, "-o", plain + "/p.html"], [plain, "Not a directory"]),
            (["html", plain, "--inline-limit", "5G"], ["not a size", "5G"]),
            (["view", plain, "--inline-limit", "5"], ["--inline-limit goes with html only"]),
            (["list", plain, "-o", "x"], ["-o, --force and --sync go with extract and html only"]),
            (["view", plain, "--sync"], ["-o, --force and --sync go with extract and html only"]),
            (["html", plain, "-n", "1"], ["-n and --name go with extract only"]),
            (["html", plain, "--jobs", "2"], ["--jobs goes with view, list and extract only"]),
            *[(["list", plain, "--jobs", bad], [f'not a number of jobs: "{bad}" (1 to 128)'])
              for bad in ("0", "-1", "129", "4x", "", "two", "99999999999")],
        ]
        for args, says in cases:
            with self.subTest(args=args):
                self.fails(*args, says=says)

    @unittest.skipIf(os.geteuid() == 0, "root reads any file")
    def test_unreadable_file(self):
        path = self.write("secret.txt", b"x")
        os.chmod(path, 0)
        self.fails("view", path, says=[path, "Permission denied"])

    def test_failed_extraction_writes_nothing(self):
        attached = self.write("one.txt", uu_text("a.bin", b"abc"))
        out = os.path.join(self.tmp, "out")
        self.fails("extract", attached, "-n", "3", "-o", out, says=["no attachment 3"])
        self.assertFalse(os.path.exists(out))

    def test_library_that_cannot_load(self):
        plain = self.write("plain.txt", b"text\r\n")
        bad = os.path.join(self.tmp, "nolib.so")
        self.fails("--library", bad, plain, says=["cannot load the filter library", bad])
        r = run(plain, env={"TXF_LIBRARY": bad})
        self.assertEqual(r.returncode, 2)
        self.assertIn(bad, r.stderr.decode())


class TraceTest(Case):
    def test_trace_decodes_the_calls(self):
        out = self.ok("trace", example("report.eml"))
        for expected in [
            'VwStreamOpen(io, 4005 "ANSI 8 bit", "report.eml", info, proc)',
            "  = 0, Charset 0x00030100 ANSI (Windows-1252)",
            '  OutTagBegin(0xA0010004 field, 0, kind 4 From "Marta Lindqvist <marta.lindqvist@northwind-tools.example>")',
            "  OutChar(0x00E9 '\u00e9')",
            "  OutChar(0x0080 '\u20ac')",
            '  OutObjectName("q3-figures.csv.gz")',
            "  OutObjectType(0x13300 uuencode)",
            "  OutBreak(1 line end, 0) -> 1",
            "  OutBreak(2 end of stream, 0) -> 1",
            "UueGetInfo(stream, 3, name)",
            '  = 0, "q3-figures.csv.gz"',
            "UueSeek(stream, 2 from end, 0)",
            "  = 0, 237",
            "VwStreamClose(0)",
        ]:
            self.assertHas(out, expected + "\n")
        self.assertHas(out, "  OutControl(193 object place, 256, position 1024, kind 0x42000002 "
                            "(flags 0x4200, encoding 2))\n")
        self.assertHas(out, "VwDoSpecial(0, 1024, &stream, 0x42000002, 0, 0, proc)\n")
        self.assertTrue(all(ch >= " " or ch == "\n" for ch in out))

    def test_trace_shows_part_files_opened(self):
        out = self.ok("trace", example("sunset.001"))
        self.assertHas(out, '  OutControl(193 object place, 256, position 277, kind 0x2 (flags 0x0, encoding 2))\n')
        self.assertHas(out, 'VwDoSpecial(0, 277, &stream, 0x00000002, 0, 0, proc)\n  io.Open(9, "sunset.002", 1) = 0\n')
        self.assertHas(out, '  io "sunset.003".Read(2048) = 0, 2048 bytes\n')
        self.assertHas(out, '  io "sunset.003".Close() = 0\n')


class OptionTest(Case):
    def test_help_version_and_types(self):
        self.assertIn("examples:", self.ok("--help"))
        self.assertRegex(self.ok("--version"),
                         r"^txview \d+\.\d+\.\d+( \(git [0-9a-f]+\))?\nfilter library /\S+/libtxfilter\.so\.\d+\.\d+\.\d+, "
                         r"built [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d\n$")
        types = self.ok("--list-types").splitlines()
        self.assertEqual(len(types), 16)
        self.assertIn("4005  ANSI 8 bit  (default)", types)
        self.assertIn("1132  Text Mail", types)

    def test_type_by_id_or_name_in_any_case(self):
        path = example("shift-jis.txt")
        want = self.ok("--type", "ShiftJIS", path)
        for spelling in ("4009", "shiftjis", "SHIFTJIS", "--type=ShiftJIS", "shift-jis", "sjis", "Shift_JIS"):
            with self.subTest(spelling):
                args = [spelling, path] if spelling.startswith("--") else ["--type", spelling, path]
                self.assertEqual(self.ok(*args), want)
        # The common names of the other sets, each as the type it names.
        text = self.write("t.txt", b"\xa4\xa2\xc1\xc2 text\r\n")
        for name, type_name in [("utf-16", "Unicode"), ("utf-16le", "Unicode"), ("euc-jp", "Japanese EUC"),
                                ("gb2312", "Chinese GB"), ("big5", "Chinese Big 5"), ("koi8-r", "Cyrillic (KOI8-R)"),
                                ("latin2", "Latin2"), ("mail", "Text Mail")]:
            with self.subTest(name):
                self.assertEqual(self.ok("--type", name, text), self.ok("--type", type_name, text))

    def test_help_names_files_that_exist(self):
        examples = [line.split() for line in self.ok("--help").split("examples:\n")[1].split("\n\n")[0].splitlines()]
        paths = [word for words in examples for word in words if word.startswith("examples/")]
        self.assertGreater(len(paths), 5)
        for path in paths:
            self.assertTrue(os.path.exists(os.path.join(SOURCE, path)), path)

    def test_no_attachments_is_reported_alike(self):
        plain = self.write("plain.txt", b"no attachments here\r\n")
        for command in (["list"], ["list", "--json"], ["extract", "-o", os.path.join(self.tmp, "out")]):
            with self.subTest(command):
                r = run(command[0], plain, *command[1:])
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (0, b"", f"txview: {plain}: no attachments\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))

    def test_quiet(self):
        plain = self.write("plain.txt", b"no attachments here\r\n")
        out = os.path.join(self.tmp, "out")
        for quiet in ("-q", "--quiet"):
            with self.subTest(quiet):
                r = run("extract", quiet, example("chart.eml"), plain, "-o", out, "--force")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(self.files(out), ["chart.png"])
                r = run("list", quiet, plain, os.path.join(self.tmp, "missing"))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.splitlines()), 1)
                self.assertIn(b"missing: No such file or directory", r.stderr)

    def test_command_line_conventions(self):
        # Options as getopt_long reads them: clustered letters, values joined
        # or apart, long names abbreviated, options after the files, "--".
        path = example("modern.eml")
        want = self.ok("list", "--json", "--jobs", "2", path)
        for args in (["list", "--json", "-j2", path], ["list", path, "--jobs=2", "--js"],
                     ["list", "-qj", "2", "--json", path], ["list", "--json", "--", path]):
            with self.subTest(args):
                self.assertEqual(self.ok(*args), want)
        dash = self.write("-q", b"a file named like an option\r\n")
        self.assertIn("a file named like an option", run("--", "-q", cwd=self.tmp).stdout.decode())
        self.assertTrue(os.path.exists(dash))
        for args, says in [
            (["list", "--keep", path], "option --keep is ambiguous (--keep-corrupt, --keep-going)"),
            (["list", "--json=yes", path], "option --json takes no value"),
            (["list", path, "--jobs"], "option --jobs needs a value"),
            (["list", path, "-qj"], "option -j needs a value"),
            (["list", "-qx", path], "unknown option -x"),
            (["list", "--bogus=1", path], "unknown option --bogus"),
        ]:
            with self.subTest(args):
                r = run(*args)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(r.stderr.decode(), f"txview: {says} (see txview --help)\n")

    def test_one_attachment_to_standard_output(self):
        data = uu_text("one.bin", PAYLOAD) + uu_text("two.bin", b"second")
        path = self.write("two.txt", data)
        for args, want in ((["-n", "1"], PAYLOAD), (["--name", "two.bin"], b"second")):
            with self.subTest(args):
                r = run("extract", path, *args, "-o", "-")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want, b""))
        r = run("extract", path, "-o", "-")
        self.assertEqual(r.returncode, 2)
        self.assertIn("-o - writes one", r.stderr.decode())
        self.assertEqual(self.files(self.tmp), ["two.txt"])


FAIL_READ = os.environ.get("TXF_FAIL_READ", "")
SANITIZED = os.environ.get("TXF_SANITIZE", "") in ("1", "ON", "TRUE")


def failing_reads(path, at=None):
    """The environment in which the reading of path fails at byte at (with
    at None, it is only read through the shim)."""
    env = {"LD_PRELOAD": FAIL_READ, "TXF_FAIL_FILE": path,
           # the shim comes before the sanitizers' runtime, which may not mind
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    if at is not None:
        env["TXF_FAIL_AT"] = str(at)
    return env


def sweep_texts():
    """A mail made with Python's email package (a text part, a base64
    attachment of 200 KiB and a small one), and a text with a uuencoded
    attachment of 100 KiB between its lines; with the files extract makes."""
    message = email.message.EmailMessage()
    message["From"] = "Ann <ann@example.org>"
    message["Subject"] = "figures"
    message["Date"] = "Thu, 10 Dec 2026 09:13:55 +0100"
    message.set_content("".join(f"line {i} of the message\n" for i in range(2000)))
    message.add_attachment(bytes((i * 7919) & 0xFF for i in range(200 * 1024)), maintype="application",
                           subtype="octet-stream", filename="data.bin")
    message.add_attachment(PAYLOAD, maintype="image", subtype="x-icon", filename="small.ico")
    lines = "".join(f"line {i} of the text\n" for i in range(3000))
    uu = uu_text("notes.bin", bytes((i * 31) & 0xFF for i in range(100 * 1024)), before=lines, after=lines)
    # A modern mail: its text in base64, shown from its object, an HTML
    # alternative and a picture; and a mailbox of two such messages.
    modern = email.message.EmailMessage(policy=email.policy.default)
    modern["From"] = "Jörg Müller <joerg@example.org>"
    modern["Subject"] = "Grüße aus Köln"
    modern.set_content("".join(f"Zeile {i} – Grüße\n" for i in range(3000)), cte="base64")
    modern.add_alternative("<p>" + "Grüße " * 5000 + "</p>", subtype="html", cte="quoted-printable")
    modern.add_attachment(bytes((i * 13) & 0xFF for i in range(60 * 1024)), maintype="image", subtype="png",
                          filename="Übersicht.png")
    box = b""
    for n in (1, 2):
        one = modern.as_bytes(policy=email.policy.default)
        box += b"From sender@example.org Thu Dec 24 10:00:00 2026\n" + one.replace(b"\nFrom ", b"\n>From ") + b"\n"
    return [("mail.eml", message.as_bytes(policy=email.policy.SMTP), ["data.bin", "small.ico"]),
            ("notes.txt", uu, ["notes.bin"]),
            ("modern.eml", modern.as_bytes(policy=email.policy.default),
             ["Übersicht.png"]),
            ("box.mbox", box, ["Übersicht-1.png", "Übersicht.png"])]


class FaultTest(Case):
    """Nothing lost, nothing hangs: read errors, files cut short or too large
    to address, signals, limits and storms."""

    def assertFails(self, r, *says):
        """Exit status 2 and one line on standard error that says it all."""
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, 2, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("txview: "), err)
        for part in says:
            self.assertIn(part, err)

    def assertNothingNamed(self, folder):
        """No file of the run under any name: no folder, or an empty one."""
        self.assertEqual(self.files(folder) if os.path.isdir(folder) else [], [])

    @unittest.skipUnless(FAIL_READ, "TXF_FAIL_READ names no shim")
    def test_every_command_fails_on_a_read_error_at_any_offset(self):
        page = os.path.join(self.tmp, "page")
        out = os.path.join(self.tmp, "out")
        commands = [("view",), ("list",), ("list", "--json"), ("trace",), ("html",),
                    ("html", "-o", os.path.join(page, "page.html"), "--inline-limit", "10K"), ("extract", "-o", out)]
        for name, data, extracted in sweep_texts():
            path = self.write(name, data)
            size = len(data)
            for at in sorted({0, 1, 4095, size - 1} | set(range(0, size, size // 12))):
                for command in commands:
                    with self.subTest(name=name, at=at, command=command):
                        r = run(command[0], path, *command[1:], env=failing_reads(path, at))
                        self.assertFails(r, f"{path}: Input/output error (reading at byte {at})")
                        self.assertNothingNamed(out)
                        self.assertNothingNamed(page)
            # Without the fault the same commands go well.
            for command in commands:
                self.ok(command[0], path, *command[1:], env=failing_reads(path))
            self.assertEqual(self.files(out), extracted)
            self.assertIn("page.html", self.files(page))
            shutil.rmtree(out)
            shutil.rmtree(page)

    def test_a_file_cut_short_while_it_is_read(self):
        # view and html block on a full pipe until the file has been cut:
        # read as it is, and through the shim in front of the C library.
        lines = b"".join(b"line %d of a long text\n" % i for i in range(1500000))
        cases = [("plain", {})]
        if FAIL_READ:
            cases.append(("read", None))
        for how, env in cases:
            for command in ("view", "html"):
                with self.subTest(how=how, command=command):
                    path = self.write("long.txt", lines)
                    proc = subprocess.Popen([TXVIEW, command, path], stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=dict(os.environ, **(
                                                env if env is not None else failing_reads(path))))
                    proc.stdout.read(65536)
                    os.truncate(path, len(lines) // 2)
                    proc.stdout.read()
                    err = proc.stderr.read().decode()
                    proc.stdout.close()
                    proc.stderr.close()
                    self.assertEqual((proc.wait(), err),
                                     (2, f"txview: {path}: cut short while it was read ({len(lines)} bytes when "
                                         f"opened, {len(lines) // 2} now)\n"))
        # extract: the file is cut while an attachment is written.
        big = bytes((i * 7919) & 0xFF for i in range(12 * 1024 * 1024))
        text = uu_text("big.bin", big)
        out = os.path.join(self.tmp, "out")
        caught = 0
        for attempt in range(5):
            path = self.write("big.txt", text)
            shutil.rmtree(out, ignore_errors=True)
            proc = subprocess.Popen([TXVIEW, "extract", path, "-o", out], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            while proc.poll() is None and not self._writing(out):
                pass
            os.truncate(path, len(text) // 3)
            stdout, stderr = proc.communicate(timeout=60)
            if proc.returncode == 0:  # done before the cut
                continue
            caught += 1
            self.assertEqual((proc.returncode, stdout, stderr.decode().count("\n")), (2, b"", 1), stderr)
            self.assertIn(f"{path}: cut short while it was read", stderr.decode())
            self.assertNothingNamed(out)
        self.assertGreater(caught, 0)

    def test_files_too_large_to_address(self):
        # Sparse files in the scratch folder, no larger than needed: the
        # text itself, and the second file of a set of parts.
        big = self.write("zeros.bin", b"")
        os.truncate(big, 4 * 1024 ** 3 + 1)
        with open(big, "ab") as f:
            f.write(b"tail\n")
        cause = "File too large: 4294967302 bytes, more than the 4294967294 the filter can address"
        for command in ("view", "list", "extract", "html", "trace"):
            with self.subTest(command):
                self.assertFails(run(command, big, cwd=self.tmp), f"{big}: {cause}")
        os.unlink(big)
        first = self.write("set.001", uu_text("s.bin", PAYLOAD * 10).replace(b"`\nend\n", b""))
        part = self.write("set.002", b"")
        os.truncate(part, 4 * 1024 ** 3 + 6)
        for command in ("list", "extract", "view"):
            with self.subTest(command):
                r = run(command, first, cwd=self.tmp)
                self.assertFails(r, f"{part}: {cause}")
        self.assertEqual(self.files(self.tmp), ["set.001", "set.002"])

    def test_every_signal_that_ends_the_run_removes_its_files(self):
        big, path, out = self.big_attachment()
        sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGPIPE, signal.SIGALRM,
                signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGRTMIN + 3]
        for sig in sigs:
            with self.subTest(signal.Signals(sig).name if sig < signal.SIGRTMIN else "SIGRTMIN+3"):
                killed = 0
                for attempt in range(8):
                    status, left = self.interrupted(path, out, sig)
                    killed += status == -sig
                    self.assertEqual([n for n in left if n != "big.bin"], [])
                    if left:  # the signal came after the file had its name
                        self.assertEqual(self.read(out, "big.bin"), big)
                    if killed:
                        break
                self.assertGreater(killed, 0)

    def test_a_file_size_limit_is_an_error(self):
        big, path, out = self.big_attachment()
        page = os.path.join(self.tmp, "page", "page.html")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1024 * 1024, 1024 * 1024))
        beside = os.path.join(self.tmp, "beside", "page.html")
        for args, named in ((["extract", path, "-o", out], f"{out}/big.bin"),
                            (["html", path, "-o", page, "--inline-limit", "4M"], page),
                            (["html", path, "-o", beside, "--inline-limit", "1K"], beside[:-9] + "big.bin")):
            with self.subTest(named):
                r = subprocess.run([TXVIEW, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limit, timeout=60)
                self.assertFails(r, f"{named}: File too large")
                self.assertNothingNamed(os.path.dirname(named))

    @unittest.skipIf(SANITIZED, "the sanitizers' runtime reserves more address space than the limit")
    def test_storms_need_no_more_memory_than_plain_text(self):
        # Under a limit of address space that plain text needs not come near:
        # one line of 64 MB without a line end, and 5 MB of CR bytes.
        cases = [("view", self.write("line.txt", b"x" * (64 * 1000 * 1000)), 64 * 1000 * 1000 + 1),
                 ("html", self.write("line.txt", b"x" * (64 * 1000 * 1000)), None),
                 ("view", self.write("cr.txt", b"\r" * (5 * 1000 * 1000)), 5 * 1000 * 1000),
                 ("html", self.write("cr.txt", b"\r" * (5 * 1000 * 1000)), None)]
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (96 * 1024 * 1024, 96 * 1024 * 1024))
        for command, path, shown in cases:
            with self.subTest(command=command, file=os.path.basename(path)):
                r = subprocess.run([TXVIEW, command, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limit, timeout=120)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                if shown is not None:
                    self.assertEqual(len(r.stdout), shown)
                else:
                    self.assertTrue(r.stdout.endswith(b"</div>\n</article>\n</main>\n</body>\n</html>\n"))


    @unittest.skipIf(SANITIZED, "the sanitizers' runtime reserves more address space than the limit")
    def test_memory_does_not_grow_with_parts_or_header(self):
        # 300,000 parts, and a header of 40 MB with the Subject at its end:
        # read in the memory of a small mail, the Subject shown all the same.
        many = self.write("many.eml", b"From: a@example.org\nMIME-Version: 1.0\n"
                          b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" +
                          b"--b\nContent-Type: application/octet-stream\n\nx\n" * 300000 + b"--b--\n")
        head = self.write("head.eml", b"From: a@example.org\n" +
                          b"".join(b"X-Junk-%d: %s\n" % (i, b"y" * 30) for i in range(800000)) +
                          b"Subject: the subject at the end\nMIME-Version: 1.0\n\nthe text\n")
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (96 << 20, 96 << 20))
        for command in ("view", "list", "html"):
            for path in (many, head):
                with self.subTest(command=command, file=os.path.basename(path)):
                    r = subprocess.run([TXVIEW, command, path], capture_output=True, preexec_fn=limit, timeout=300)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    if path == head and command != "list":
                        self.assertIn(b"the subject at the end", r.stdout.split(b"the text")[0])
        listed = run("list", many).stdout.splitlines()
        self.assertEqual((len(listed), listed[-1]), (300000, b"300000  (no name)  7bit  1 byte"))

    @unittest.skipIf(SANITIZED, "the sanitizers' runtime reserves more address space than the limit")
    def test_many_jobs_under_a_small_limit_run_fewer_and_memory_names_itself(self):
        # 128 jobs cannot have their threads and instances in 192 MiB: fewer
        # run, with the output of one job. Where memory runs out anyway, the
        # run ends with one line naming it, never an abort.
        box = mailbox.mbox(os.path.join(self.tmp, "box.mbox"))
        rng = random.Random(7)
        for i in range(600):
            m = message(f"Nachricht {i}", f"S{i} <s{i}@example.org>")
            m.set_content(f"Text {i}\n")
            m.add_attachment(rng.randbytes(rng.randrange(200, 3000)), maintype="application",
                             subtype="octet-stream", filename=f"a{i % 5}.bin")
            box.add(mailbox.mboxMessage(as_bytes(m, seed=i)))
        box.close()
        path = os.path.join(self.tmp, "box.mbox")

        def limited(mib):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
        one = run("extract", path, "-o", os.path.join(self.tmp, "one"), "-j", "1")
        self.assertEqual(one.returncode, 0, one.stderr)
        many = subprocess.run([TXVIEW, "extract", path, "-o", os.path.join(self.tmp, "many"), "-j", "128"],
                              capture_output=True, preexec_fn=limited(192), timeout=120)
        self.assertEqual((many.returncode, many.stderr), (0, b""))
        self.assertEqual(many.stdout.replace(b"/many/", b"/one/"), one.stdout)
        # Standard input is held in memory: 100 MB of it cannot be under a
        # limit of 96 MiB.
        big = self.write("big.txt", uu_text("big.bin", bytes(range(256)) * 400000))
        for command in ("list", "extract", "view", "html"):
            with self.subTest(command=command):
                with open(big, "rb") as stdin:
                    r = subprocess.run([TXVIEW, command, "-", *(["-o", os.path.join(self.tmp, "b")]
                                                                 if command == "extract" else [])],
                                       stdin=stdin, capture_output=True, preexec_fn=limited(96), timeout=120)
                self.assertEqual((r.returncode, r.stderr), (2, b"txview: Cannot allocate memory\n"))

class Node:
    def __init__(self, tag, attrs):
        self.tag, self.attrs, self.children = tag, dict(attrs), []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None, cls=None):
        for c in self.children:
            if isinstance(c, Node):
                if (tag is None or c.tag == tag) and (cls is None or cls in c.attrs.get("class", "").split()):
                    yield c
                yield from c.all(tag, cls)


class PageParser(html.parser.HTMLParser):
    """The page as a tree; an end tag that closes no open element, or an
    element left open, is a fault of the page."""
    VOID = {"meta", "img", "br", "link", "hr", "wbr", "col"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [])
        self.stack = [self.root]
        self.faults = []

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs)
        self.stack[-1].children.append(node)
        if tag not in self.VOID:
            self.stack.append(node)

    def handle_endtag(self, tag):
        if self.stack[-1].tag != tag:
            self.faults.append(f"</{tag}> closes <{self.stack[-1].tag}>")
            return
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1].children.append(data)


class PageChecks:
    """The checks of a page of txview html, for the test classes that make
    pages."""

    def page(self, *args, **kw):
        """The page of txview html ARGS, parsed and checked for sound structure."""
        text = self.ok("html", *args, **kw)
        parser = PageParser()
        parser.feed(text)
        parser.close()
        self.assertEqual((parser.faults, [n.tag for n in parser.stack]), ([], ["#document"]))
        root = parser.root
        self.assertEqual([n.tag for n in root.all("script")], [])
        for frame in root.all("iframe"):
            # The mail's HTML, in a frame that may run nothing and load nothing.
            self.assertEqual((frame.attrs.get("sandbox"), "src" in frame.attrs),
                             ("allow-popups allow-popups-to-escape-sandbox", False))
            self.assertFrameSafe(frame.attrs["srcdoc"], "img-src data: http: https:;" in text)
        for node in root.all():
            self.assertFalse([a for a in node.attrs if a.startswith("on")], node.attrs)
            for attr in ("href", "src"):
                if attr in node.attrs:
                    self.assertSafeUrl(node.attrs[attr], node.attrs)
        return text, root

    def assertFrameSafe(self, document, remote=False):
        """The document of a frame: its own policy, and nothing in it that
        runs, loads or sends (but pictures from the web, where remote)."""
        frame = PageParser()
        frame.feed(document)
        frame.close()
        self.assertIn("default-src 'none'", document.split("</head>")[0])
        for node in frame.root.all():
            self.assertNotIn(node.tag, {"script", "iframe", "object", "embed", "form", "base", "link", "svg", "math"})
            self.assertFalse([a for a in node.attrs if a.startswith("on") or a == "srcdoc"], node.attrs)
            if node.tag == "img":
                self.assertRegex(node.attrs.get("src", ""), r"^(data:image/(png|jpeg|gif|webp|bmp);base64,|https?://)"
                                 if remote else r"^data:image/(png|jpeg|gif|webp|bmp);base64,")
            if "href" in node.attrs:
                self.assertRegex(node.attrs["href"], r"^(https?://|mailto:)")

    def assertSafeUrl(self, url, attrs=None):
        """A data: URI of a type chosen by txview, a plain relative name, or
        a link of the text that opens apart from the page."""
        if re.match(r"(https?://|mailto:)", url) and attrs is not None and "href" in attrs:
            self.assertEqual((attrs.get("target"), attrs.get("rel")), ("_blank", "noopener noreferrer"))
        elif url.startswith("data:"):
            self.assertRegex(url, r"^data:(image/png|image/jpeg|image/gif|application/octet-stream);base64,"
                                  r"[A-Za-z0-9+/]*={0,2}$")
        else:
            self.assertRegex(url, r"^[A-Za-z0-9_~.%-]+$")
            self.assertNotIn(urllib.parse.unquote(url)[0], ".-")

    @staticmethod
    def panel(root):
        return {dt.text(): dd.text() for div in root.all("header") for dt, dd in
                zip(div.all("dt"), div.all("dd"))}

    @staticmethod
    def cards(root):
        out = []
        for card in root.all("div", "card"):
            links = list(card.all("a"))
            images = list(card.all("img"))
            out.append({"name": next(card.all("span", "name")).text(), "info": next(card.all("span", "info")).text(),
                        "href": links[0].attrs["href"] if links else None,
                        "download": links[0].attrs.get("download") if links else None,
                        "img": images[0].attrs["src"] if images else None,
                        "note": "".join(n.text() for n in card.all("span", "note"))})
        return out

    @staticmethod
    def data(url):
        return base64.b64decode(url.split(",", 1)[1])



class HtmlTest(Case, PageChecks):
    def test_example_pages(self):
        cases = [
            # (file, a line of its text, its cards: name, info, picture type or None)
            ("report.eml", "caf\u00e9 in the north office came in under its budget of \u20ac12,400.",
             [("q3-figures.csv.gz", "uuencode \u00b7 238 bytes", None)]),
            ("chart.eml", "please mark it as such.",
             [("chart.png", "image/png \u00b7 base64 \u00b7 202 bytes", "image/png")]),
            ("sunset.001", "Taken last Tuesday from the pier",
             [("sunset.png", "uuencode \u00b7 21707 bytes \u00b7 in 3 files", "image/png")]),
        ]
        for file, line, expected in cases:
            with self.subTest(file):
                _, root = self.page(example(file))
                with open(example(file), "rb") as f:
                    message = email.message_from_binary_file(f, policy=email.policy.compat32)
                self.assertEqual(self.panel(root),
                                 {k: str(message[k]) for k in ("From", "To", "Cc", "Subject", "Date") if message[k]})
                self.assertIn(line, next(root.all("div", "text")).text())
                out = os.path.join(self.tmp, file)
                self.ok("extract", example(file), "-o", out)
                cards = self.cards(root)
                self.assertEqual([(c["name"], c["info"]) for c in cards], [(n, i) for n, i, _ in expected])
                for card, (name, _, picture) in zip(cards, expected):
                    self.assertEqual(self.data(card["href"]), self.read(out, name))
                    self.assertEqual(card["download"], name)
                    if picture:
                        self.assertTrue(card["img"].startswith(f"data:{picture};base64,"))
                        self.assertEqual(self.data(card["img"]), self.read(out, name))
                    else:
                        self.assertIsNone(card["img"])
        _, root = self.page("--type", "ShiftJIS", example("shift-jis.txt"))
        self.assertEqual((self.panel(root), self.cards(root)), ({}, []))
        self.assertEqual(next(root.all("div", "text")).text(), make_examples.SHIFT_JIS)

    def test_mail_structure_lines_are_marked_and_the_message_is_not(self):
        _, root = self.page(example("report.eml"))
        marked = [n.text() for n in root.all("span", "mime")]
        self.assertIn("Content-Type: multipart/mixed; boundary=\"NW-7731-part\"", marked)
        self.assertIn("This is a multi-part message in MIME format.", marked)  # the preamble
        self.assertIn("--NW-7731-part", marked)
        self.assertIn("--NW-7731-part--", marked)
        self.assertIn("Content-Transfer-Encoding: quoted-printable", marked)
        self.assertFalse([m for m in marked if "Hello all" in m or "Marta" == m])
        # without a mail header, a line like a boundary or a header is text
        _, root = self.page(self.write("plain.txt", b"Content-Type: x; boundary=b\r\n\r\n--b\r\nA: b\r\n"))
        self.assertEqual(list(root.all("span", "mime")), [])

    def test_pictures_are_known_by_their_bytes_not_their_names(self):
        cases = [
            ("photo.png", b"not a picture at all", None),
            ("data.bin", b"GIF89a\x01\x00\x01\x00" + PAYLOAD[:40], "image/gif"),
            ("notes.txt", b"\xff\xd8\xff\xe0" + PAYLOAD[:40], "image/jpeg"),
            ("x", b"\x89PNG\r\n\x1a\n" + PAYLOAD[:40], "image/png"),
            ("almost.png", b"\x89PNG\r\n\x1a", None),
        ]
        data = b"".join(uu_text(name, payload) for name, payload, _ in cases)
        _, root = self.page(self.write("pics.txt", data))
        cards = self.cards(root)
        self.assertEqual(len(cards), len(cases))
        for card, (name, payload, picture) in zip(cards, cases):
            with self.subTest(name):
                self.assertEqual(card["href"].split(";")[0], "data:" + (picture or "application/octet-stream"))
                self.assertEqual(self.data(card["href"]), payload)
                self.assertEqual(card["img"], card["href"] if picture else None)

    def test_hostile_names_and_fields_stay_text(self):
        names = ["<script>alert(1)</script>", "a\"b'c>d&e.png", "javascript:alert(1)", "'onmouseover='x'.gif",
                 "&lt;b&gt;", "x\x1b[2J"]
        fields = (b"From: <script>alert('f')</script>\r\nSubject: \"q\" & 'a' <b onclick=x>\r\n"
                  b"Date: </dd><img src=javascript:alert(1)>\r\n\r\n<i>body</i> & \"more\"\r\n")
        data = fields + b"".join(uu_text(name, PAYLOAD[:10]) for name in names)
        text, root = self.page(self.write("hostile.txt", data))
        self.assertEqual(self.panel(root), {"From": "<script>alert('f')</script>",
                                            "Subject": "\"q\" & 'a' <b onclick=x>",
                                            "Date": "</dd><img src=javascript:alert(1)>"})
        self.assertIn("<i>body</i> & \"more\"", next(root.all("div", "text")).text())
        cards = self.cards(root)
        self.assertEqual([c["name"] for c in cards], [n.replace("\x1b", "\u241b") for n in names])
        self.assertEqual([c["download"] for c in cards],
                         ["script>", "a\"b'c>d&e.png", "alert(1)",
                          "'onmouseover='x'.gif", "&lt;b&gt;", "x_[2J"])
        for c in cards:
            self.assertTrue(c["href"].startswith("data:application/octet-stream;base64,"), c["href"])
        self.assertNotIn("<script", text)
        self.assertNotIn("<b ", text)
        self.assertNotIn("'onmouseover", text)

    def test_large_attachments_are_written_beside_the_page(self):
        names = ["big.bin", "page.html", "../up/big.bin", "odd?#%.bin"]
        path = self.write("in/big.txt", b"".join(uu_text(n, PAYLOAD) for n in names) + uu_text("small.bin", b"s"))
        out = os.path.join(self.tmp, "out")
        self.write("out/big.bin", b"mine")
        page = os.path.join(out, "page.html")
        self.ok("html", path, "-o", page, "--inline-limit", "100")
        self.assertEqual(self.read(out, "big.bin"), b"mine")
        # a name a browser would open as a page gets one it shows as text
        self.assertEqual(self.files(out),
                         ["big-1.bin", "big-2.bin", "big.bin", "odd?#%.bin", "page.html", "page.html.txt"])
        with open(page, encoding="utf-8") as f:
            parser = PageParser()
            parser.feed(f.read())
        cards = self.cards(parser.root)
        self.assertEqual([c["href"] for c in cards],
                         ["big-1.bin", "page.html.txt", "big-2.bin", "odd%3F%23%25.bin", cards[4]["href"]])
        for card in cards[:4]:
            self.assertEqual(self.read(out, urllib.parse.unquote(card["href"])), PAYLOAD)
            self.assertIn("saved beside the page", card["note"])
        self.assertEqual(self.data(cards[4]["href"]), b"s")
        # --force takes the names as if the folder were empty, but never one
        # name for two files of the page
        self.ok("html", path, "-o", page, "--inline-limit", "100", "--force")
        self.assertEqual(self.files(out),
                         ["big-1.bin", "big-2.bin", "big.bin", "odd?#%.bin", "page.html", "page.html.txt"])
        self.assertEqual(self.read(out, "big.bin"), PAYLOAD)
        # on standard output nothing is written: the card says why
        os.mkdir(os.path.join(self.tmp, "here"))
        _, root = self.page(path, "--inline-limit", "100", cwd=os.path.join(self.tmp, "here"))
        self.assertEqual(self.files(os.path.join(self.tmp, "here")), [])
        cards = self.cards(root)
        self.assertEqual([c["href"] for c in cards[:4]], [None] * 4)
        self.assertIn("larger than 100 bytes", cards[0]["note"])
        self.assertIn("uuencode \u00b7 768 bytes", cards[0]["info"])

    def test_nothing_beside_the_page_opens_as_a_page(self):
        # A file written beside the page keeps its name only where its
        # extension is known to be inert; any other gets one more: a
        # picture's own, .txt for markup and script, else .bin.
        png = b"\x89PNG\r\n\x1a\n" + PAYLOAD
        xhtml = b'<html xmlns="http://www.w3.org/1999/xhtml"><script>document.title="ran"</script></html>' + PAYLOAD
        cases = [  # (name in the text, bytes, file beside the page)
            ("evil.html", b"<script>document.title='ran'</script>" + PAYLOAD, "evil.html.txt"),
            ("photo.SVG", png, "photo.SVG.png"),
            ("feed.xml", PAYLOAD, "feed.xml.txt"),
            ("run.js", PAYLOAD, "run.js.txt"),
            ("saved.mhtml", PAYLOAD, "saved.mhtml.txt"),
            ("evil.xhtm", xhtml, "evil.xhtm.txt"),
            ("evil.XHTM", xhtml, "evil.XHTM.txt"),
            ("evil.rng", xhtml, "evil.rng.txt"),
            ("evil.wbn", xhtml, "evil.wbn.bin"),
            ("no-extension", xhtml, "no-extension.bin"),
            ("data.bin", PAYLOAD, "data.bin"),
            ("page.htm.bin", PAYLOAD, "page.htm.bin"),
            ("report.PDF", PAYLOAD, "report.PDF"),
            ("photo.jpg", png, "photo.jpg"),
        ]
        path = self.write("in.txt", b"".join(uu_text(n, data) for n, data, _ in cases))
        out = os.path.join(self.tmp, "out")
        page = os.path.join(out, "page.html")
        self.ok("html", path, "-o", page, "--inline-limit", "100")
        self.assertEqual(self.files(out), sorted(["page.html"] + [f for _, _, f in cases]))
        with open(page, encoding="utf-8") as f:
            text = f.read()
        parser = PageParser()
        parser.feed(text)
        cards = self.cards(parser.root)
        for card, (name, data, beside) in zip(cards, cases):
            with self.subTest(name):
                self.assertEqual((card["name"], card["href"], card["download"]), (name, beside, beside))
                self.assertEqual(self.read(out, beside), data)
                self.assertEqual("a name no browser opens as a page" in card["note"], beside != name)
        self.assertEqual(cards[1]["img"], "photo.SVG.png")
        # Pictures from the page's folder, and no other place, on a page
        # with files beside it; only data: on standard output.
        csp = 'http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src {};'
        self.assertHas(text, csp.format("data: 'self'"))
        self.assertHas(self.ok("html", path), csp.format("data:"))

    def test_an_existing_page_is_kept_unless_forced(self):
        path = self.write("a.txt", uu_text("a.bin", b"abc"))
        page = self.write("out/page.html", b"mine")
        r = run("html", path, "-o", page)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (2, f"txview: {page}: exists already (--force replaces it)\n"))
        self.assertEqual(self.read(page), b"mine")
        target = self.write("target.html", b"precious")
        link = os.path.join(self.tmp, "out", "link.html")
        os.symlink(target, link)
        self.assertEqual(run("html", path, "-o", link).returncode, 2)
        for out in (page, link):
            self.ok("html", path, "-o", out, "--force")
            self.assertFalse(os.path.islink(out))
            self.assertIn(b"<!DOCTYPE html>", self.read(out))
        self.assertEqual(self.read(target), b"precious")
        self.assertEqual(self.files(os.path.join(self.tmp, "out")), ["link.html", "page.html"])


# --- Modern mail, held against Python's own reading --------------------------

POLICY = email.policy.default


def message(subject="Grüße aus Köln – der Bericht für das dritte Quartal, ausführlich und gefaltet",
            sender="Jörg Müller <joerg@example.org>", to="Zoë Ångström <zoe@example.org>", cc=None):
    m = email.message.EmailMessage(policy=POLICY)
    m["From"] = sender
    m["To"] = to
    if cc:
        m["Cc"] = cc
    m["Subject"] = subject
    m["Date"] = "Thu, 24 Dec 2026 10:00:00 +0100"
    m["Message-ID"] = "<fixture@example.org>"
    return m


def as_bytes(m, seed=1):
    random.seed(seed)  # the boundaries Python draws
    return m.as_bytes(policy=POLICY)


def read_back(data):
    return email.message_from_bytes(data, policy=POLICY)


def header_block(m):
    """The header block view shows: the fields Python reads, in view's order."""
    return "".join(f"{k}: {m[k]}\n" for k in ("From", "To", "Cc", "Subject", "Date") if m[k] is not None) + "\n"


def picture(n, seed):
    rng = random.Random(seed)
    return b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(n))


class MailTest(Case, PageChecks):
    """The reader's view of mail made with Python's EmailMessage: header
    values, the text of each part and the attachments' names and bytes as
    Python's email package reads them."""

    def view(self, data, *options, name="m.eml"):
        return self.ok("view", self.write(name, data), *options)

    def test_header_fields_decoded_and_unfolded(self):
        # Names and subjects in many scripts, encoded and folded by Python;
        # and encoded words of other charsets written by hand, adjacent
        # words joined.
        cases = [
            message(),
            message("Привет из Москвы: отчёт за третий квартал и планы на следующий год", "Иван Петров <ivan@example.ru>"),
            message("日本語の件名はとても長いので、何行にも折り返されることになるでしょう", "山田太郎 <taro@example.jp>",
                    cc="Paweł Kowalczyk <pawel@example.pl>, Ann <ann@example.org>"),
            message("plain ASCII subject", "ann@example.org", to="bob@example.org"),
        ]
        for m in cases:
            with self.subTest(subject=str(m["Subject"])):
                data = as_bytes(m)
                self.assertTrue(b"=?utf-8?" in data or str(m["Subject"]).isascii())
                out = self.view(data)
                self.assertTrue(out.startswith(header_block(read_back(data))), out[:400])
        words = [
            ("iso-8859-1", "Jürgen Müller"), ("koi8-r", "Привет мир"), ("iso-2022-jp", "日本語の件名"),
            ("iso-8859-2", "Żółć gęślą"), ("windows-1251", "Отчёт"), ("shift_jis", "東京"),
        ]
        for charset, text in words:
            with self.subTest(charset=charset):
                encoded = email.header.Header(text, charset).encode()
                raw = (f"From: {encoded} <a@example.org>\nSubject: {encoded} {encoded}\nTo: =?{charset}?q?"
                       f"?= x\nMIME-Version: 1.0\n\nbody\n").encode("ascii")
                got = read_back(raw)
                self.assertEqual(self.view(raw), header_block(got) + "body\n")
                self.assertEqual(str(got["Subject"]), text + text)

    def test_control_characters_of_a_text_part_read_from_its_object(self):
        # A part sent as base64 is read from its object, its lines taken
        # where they lie: control characters still show as symbols (a C1
        # control as U+FFFD), wherever they stand in a line, and the rest
        # as it is.
        clean = " ".join(["a clean line – Grüße, 日本語 and € 12"] * 4)
        lines = [(clean, clean),
                 ("bell\x07 esc\x1b[2J del\x7f", "bell\u2407 esc\u241b[2J del\u2421"),
                 (clean + "\x01", clean + "\u2401"),
                 ("nel\u0085 and nbsp\u00a0kept", "nel\ufffd and nbsp\u00a0kept"),
                 ("tab\tand\fform feed", "tab\tand\fform feed")]
        m = message()
        m.set_content("".join(text + "\n" for text, _ in lines), charset="utf-8", cte="base64")
        data = as_bytes(m)
        self.assertEqual(self.view(data), header_block(read_back(data)) + "".join(shown + "\n" for _, shown in lines))

    def test_text_in_the_charset_of_its_part(self):
        # Every transfer encoding Python picks, in charsets of several
        # kinds; the text is shown as Python decodes it, and no line of the
        # mail's structure shows.
        texts = {"utf-8": "Grüße, Привет, 日本語 – €\n", "iso-8859-1": "café crème brûlée\n",
                 "koi8-r": "Привет, мир\n", "shift_jis": "吾輩は猫である。\n", "iso-2022-jp": "吾輩は猫である。\n",
                 "iso-8859-7": "Καλημέρα κόσμε\n", "windows-1250": "Příliš žluťoučký kůň\n"}
        long_line = "ein langer Satz mit Umlauten über Äpfel und Öfen, " * 6 + "\n"
        for charset, text in texts.items():
            for cte in (None, "base64", "quoted-printable", "8bit"):
                if cte == "8bit" and charset in ("iso-2022-jp",):
                    continue
                with self.subTest(charset=charset, cte=cte):
                    m = message()
                    body = text + (long_line if charset == "utf-8" else "")
                    m.set_content(body, charset=charset, cte=cte)
                    data = as_bytes(m)
                    content = read_back(data).get_body(("plain",)).get_content()
                    out = self.view(data)
                    self.assertEqual(out, header_block(read_back(data)) + content.rstrip("\n") + "\n")
        # A part that names no charset: UTF-8 where its bytes are UTF-8,
        # else the filter's set; --charset reads all of it in one charset.
        raw = ("From: a@example.org\nMIME-Version: 1.0\nContent-Transfer-Encoding: 8bit\n\n"
               "Grüße aus Köln\n").encode("utf-8") + "café\n".encode("cp1252")
        self.assertEqual(self.view(raw), "From: a@example.org\n\nGrüße aus Köln\ncafé\n")
        # (text labelled Latin-1 is read as Windows-1252, as browsers read it)
        self.assertEqual(self.view(raw, "--charset", "iso-8859-1"),
                         "From: a@example.org\n\n" + "Grüße aus Köln\n".encode().decode("cp1252") + "café\n")
        plain = self.write("plain.txt", "Grüße\r\nnaïve\r\n".encode("utf-8"))
        self.assertEqual(self.ok(plain), "Grüße\nnaïve\n")
        self.assertEqual(self.ok("--charset", "koi8-r", plain), "Grüße\nnaïve\n".encode("utf-8").decode("koi8-r"))

    def test_names_of_attachments(self):
        # The names Python finds (RFC 2231 with charsets and sections,
        # encoded words in quoted names), decoded in list and extract; a
        # part without a name gets the extension of its type.
        names = ["Übersicht.png", "отчёт за квартал.pdf", "日本語.txt", "a very long name " * 8 + ".bin", "plain.csv"]
        m = message()
        m.set_content("see the files\n")
        for i, name in enumerate(names):
            m.add_attachment(picture(300 + i, i), maintype="application", subtype="octet-stream", filename=name)
        m.add_attachment(picture(200, 9), maintype="image", subtype="png")
        m.add_attachment(b"%PDF-1.4", maintype="application", subtype="pdf")
        data = as_bytes(m).replace(b'filename="plain.csv"', b'filename="=?utf-8?q?pl=C3=A4in?=.csv"')
        path = self.write("names.eml", data)
        parts = list(read_back(data).iter_attachments())
        records = [json.loads(line) for line in self.ok("list", "--json", path).splitlines()]
        self.assertEqual([r["name"] for r in records], [p.get_filename() for p in parts])
        self.assertEqual([r["safe_name"] for r in records][-2:], ["attachment-6.png", "attachment-7.pdf"])
        self.assertEqual([r["content_type"] for r in records], [p.get_content_type() for p in parts])
        self.assertEqual({r["disposition"] for r in records}, {"attachment"})
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        for record, part in zip(records, parts):
            self.assertEqual(self.read(out, record["safe_name"]), part.get_content())
        shown = self.ok(path)
        for p in parts:
            if p.get_filename():
                self.assertHas(shown, p.get_filename())
        one = os.path.join(self.tmp, "one")
        self.ok("extract", path, "--name", "отчёт за квартал.pdf", "-o", one)
        self.assertEqual(self.files(one), ["отчёт за квартал.pdf"])

    def test_text_parts_alternatives_and_html(self):
        # base64 text is shown as text where its part stands, and listed as
        # inline text; of an alternative the plain text shows, with a line
        # for the HTML left out; HTML alone shows as readable text with its
        # links listed.
        m = message()
        m.set_content("Der Text ist in base64 – Grüße!\nZweite Zeile.\n", cte="base64")
        m.add_alternative("<p>Der <b>HTML</b>-Text</p>", subtype="html", cte="base64")
        m.add_attachment(picture(500, 1), maintype="image", subtype="png", filename="bild.png")
        data = as_bytes(m)
        path = self.write("alt.eml", data)
        out = self.ok(path)
        body = read_back(data).get_body(("plain",)).get_content()
        self.assertEqual(out, header_block(read_back(data)) + body + "\n[an HTML alternative was left out]\n"
                         "[attachment 1: bild.png, image/png, base64, 508 bytes]\n")
        sizes = [len(p.get_payload(decode=True)) for p in read_back(data).walk() if not p.is_multipart()]
        # The texts a reader is shown are no attachments, unless asked for.
        self.assertEqual(self.ok("list", path), "1  bild.png  base64  508 bytes\n")
        self.assertEqual(self.ok("list", "--bodies", path), f"1  (no name)  base64  {sizes[0]} bytes  inline text\n"
                         f"2  (no name)  base64  {sizes[1]} bytes  inline text\n3  bild.png  base64  508 bytes\n")
        records = [json.loads(line) for line in self.ok("list", "--bodies", "--json", path).splitlines()]
        self.assertEqual([(r["inline_text"], r["content_type"], r["charset"]) for r in records],
                         [(True, "text/plain", "utf-8"), (True, "text/html", "utf-8"), (False, "image/png", None)])
        for cte in ("base64", "quoted-printable", "8bit"):
            with self.subTest(cte=cte):
                html = message("HTML only")
                html.set_content('<html><head><style>p{color:red}</style></head><body><p>Zwei &amp; drei '
                                 '&ndash; <a href="https://example.org/mehr">mehr</a></p><script>x()</script>'
                                 '<p>Ende</p></body></html>', subtype="html", cte=cte)
                shown = self.view(as_bytes(html))
                self.assertEqual(shown, header_block(html) + "Zwei & drei \u2013 mehr[1]\n\nEnde\n\n"
                                 "[1] https://example.org/mehr\n")

    def test_every_command_opens_an_object_with_the_state_of_its_announcement(self):
        # Nested parts whose boundaries differ, and many lines between:
        # list, html and extract agree on every attachment's bytes.
        m = message()
        m.set_content("".join(f"line {i}\n" for i in range(400)))
        m.add_alternative("<p>" + "x" * 3000 + "</p>", subtype="html")
        m.add_attachment(picture(300, 1), maintype="image", subtype="png", filename="a.png")
        inner = message("inner")
        inner.set_content("inner text\n")
        inner.add_attachment(picture(2, 2), maintype="application", subtype="octet-stream", filename="two.bin")
        m.add_attachment(inner)
        m.add_attachment(picture(1000, 3), maintype="application", subtype="octet-stream", filename="last.bin")
        data = as_bytes(m)
        path = self.write("nested.eml", data)
        want = {p.get_filename(): p.get_content() for p in read_back(data).walk() if p.get_filename()}
        listed = {r["name"]: r["size"] for r in map(json.loads, self.ok("list", "--json", path).splitlines())
                  if r["name"]}
        self.assertEqual(listed, {k: len(v) for k, v in want.items()})
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        for name, content in want.items():
            self.assertEqual(self.read(out, name), content)
        _, page = self.page(path)
        cards = {c["name"]: self.data(c["href"]) for c in self.cards(page) if c["name"] in want}
        self.assertEqual(cards, want)
        self.assertHas(self.ok(path), "\nFrom: Jörg Müller <joerg@example.org>\n")  # the attached message's header

    def test_the_raw_view_shows_what_the_filter_shows(self):
        m = message()
        m.set_content("body text\n", cte="base64")
        data = as_bytes(m)
        raw = self.view(data, "--raw")
        self.assertTrue(raw.startswith("From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>\nSubject: "))
        self.assertHas(raw, "Content-Transfer-Encoding: base64\nMIME-Version: 1.0\n"
                            "[text part: (no name), base64, 10 bytes]\n")
        self.assertNotIn("body text", raw)
        self.assertEqual(self.view(data), header_block(read_back(data)) + "body text\n")


def related(html, *pictures, plain="Read this mail as HTML, please: it has a table.\n", outer=False):
    """A mail with a plain text, its HTML and the HTML's pictures (cid,
    bytes), as mailers build it: the pictures in a multipart/related within
    the alternative, or (outer) the alternative within the related."""
    m = message("HTML")
    m.set_content(plain)
    m.add_alternative(html, subtype="html")
    if not outer:
        for cid, data in pictures:
            m.get_payload()[1].add_related(data, "image", "png", cid=f"<{cid}>")
        return m
    alternative = email.message.EmailMessage(policy=POLICY)
    alternative["Content-Type"] = m["Content-Type"]
    alternative.set_payload(m.get_payload())
    del m["Content-Type"], m["MIME-Version"]
    parts = [alternative]
    for cid, data in pictures:
        p = email.message.EmailMessage(policy=POLICY)
        p.set_content(data, "image", "png", cid=f"<{cid}>")
        parts.append(p)
    m["MIME-Version"] = "1.0"
    m["Content-Type"] = "multipart/related"
    m.set_payload(parts)
    return m


class HtmlMailTest(Case, PageChecks):
    """Mail with HTML, made with Python's email: the alternative each command
    shows, HTML as text at a width, the page's frame with its pictures in
    place, plain text in the page, one fold for each message's source,
    attached messages framed."""

    def view(self, data, *options):
        return self.ok("view", self.write("m.eml", data), *options)

    @staticmethod
    def frames(root):
        """The documents of the page's frames, parsed."""
        out = []
        for frame in root.all("iframe"):
            parser = PageParser()
            parser.feed(frame.attrs["srcdoc"])
            parser.close()
            out.append(parser.root)
        return out

    @staticmethod
    def notes(root):
        return [n.text() for n in root.all("p", "note")]

    def test_the_alternative_each_command_shows(self):
        # view shows the plain text unless it only points to the HTML; the
        # page shows the HTML; --html and --plain choose; each alternative
        # left out is named, once, and one that is an attachment only as that.
        html = "<h1>Kontoauszug</h1><p>Ihr Saldo: <b>1.234,56 EUR</b></p>"
        long_plain = "Eine Zeile des Textes, der lang ist.\n" * 40000  # past what is held to choose
        shapes = {
            "plain and html": ("Der Saldo ist 1.234,56 EUR.\n", html, False),
            "a pointer": ("To view this email, please use an HTML-capable mail reader.\n", html, False),
            "a pointer in German": ("Sollte diese E-Mail nicht richtig angezeigt werden, öffnen Sie die "
                                    "Web-Version: https://bank.example/web\n", html, False),
            "an empty plain text": ("\n", html, False),
            "html first": ("Der Saldo ist 1.234,56 EUR.\n", html, True),
            "a long plain text": (long_plain, html, False),
        }
        plain_out = "[an HTML alternative was left out]"
        html_out = "[a plain-text alternative was left out]"
        # (shape, view's text, view --html, view --plain, the page shows HTML, the page with --plain)
        cases = [
            ("plain and html", "Der Saldo", "KONTOAUSZUG", "Der Saldo", True),
            ("a pointer", "Ihr Saldo: 1.234,56 EUR", "Ihr Saldo", "HTML-capable", True),
            ("a pointer in German", "Ihr Saldo", "Ihr Saldo", "Web-Version", True),
            ("an empty plain text", "Ihr Saldo", "Ihr Saldo", None, True),
            ("html first", "Der Saldo", "Ihr Saldo", "Der Saldo", True),
            # More plain text than is held to choose: it is shown, and the
            # HTML after it named as left out.
            ("a long plain text", "Eine Zeile", "Eine Zeile", "Eine Zeile", False),
        ]
        for shape, shown, with_html, with_plain, page_html in cases:
            with self.subTest(shape):
                plain, body, html_first = shapes[shape]
                m = message("Kontoauszug")
                if html_first:
                    m.set_content(body, subtype="html")
                    m.add_alternative(plain)
                else:
                    m.set_content(plain)
                    m.add_alternative(body, subtype="html")
                data = as_bytes(m)
                out = self.view(data)
                self.assertHas(out, shown)
                self.assertEqual(out.count(plain_out) + out.count(html_out), 1)
                self.assertHas(out, plain_out if shown in plain else html_out)
                out = self.view(data, "--html")
                self.assertHas(out, with_html if shape != "plain and html" else "Kontoauszug")
                self.assertEqual(out.count(plain_out) + out.count(html_out), 1)
                if with_plain is not None:
                    self.assertHas(self.view(data, "--plain"), with_plain)
                _, root = self.page(self.write("m.eml", data))
                self.assertEqual(len(self.frames(root)), 1 if page_html else 0)
                self.assertEqual(plain_out in self.notes(root), not page_html)
                self.assertNotIn(html_out, self.notes(root))  # as in a mail reader: the source has it
                _, root = self.page(self.write("m.eml", data), "--plain")
                self.assertEqual((len(self.frames(root)), plain_out in self.notes(root)), (0, True))
        # An invitation: its calendar alternative is an attachment, named as one.
        m = message("Einladung")
        m.set_content("Treffen am Montag.\n")
        m.add_alternative("<p>Treffen am <b>Montag</b>.</p>", subtype="html")
        m.add_alternative("BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n", subtype="calendar")
        data = as_bytes(m)
        size = len(read_back(data).get_payload()[2].get_payload(decode=True))
        out = self.view(data)
        self.assertEqual(out[out.index("Treffen"):],
                         f"Treffen am Montag.\n\n[attachment 1: (no name), text/calendar, 7bit, {size} bytes]\n"
                         "[an HTML alternative was left out]\n")

    def test_html_as_text_at_a_width(self):
        words = " ".join(f"Wort{i}" for i in range(60))
        m = message("HTML")
        m.set_content(f"<p>{words}</p><p>Ende</p>", subtype="html")
        data = as_bytes(m)
        for options, width in (([], 76), (["--width", "30"], 30), (["--width", "0"], None)):
            with self.subTest(options=options):
                text = self.view(data, *options).split("\n\n", 1)[1]
                lines = text.splitlines()
                self.assertEqual(" ".join(line for line in lines if line).split(), words.split() + ["Ende"])
                if width is None:
                    self.assertIn(words, lines)
                else:
                    self.assertLessEqual(max(map(len, lines)), width)
                    self.assertGreater(max(map(len, lines)), width - 10)
        for bad in ("-1", "x", "10001"):
            r = run("view", "--width", bad, self.write("m.eml", data))
            self.assertEqual((r.returncode, r.stderr.decode().startswith("txview: not a width")), (2, True))
        r = run("html", "--width", "40", self.write("m.eml", data))
        self.assertEqual(r.stderr, b"txview: --width goes with view only (see txview --help)\n")

    def test_reply_to_where_it_names_others_than_from(self):
        cases = [
            ("Redaktion <redaktion@example.org>", True),
            ("\"Jörg M.\" <JOERG@Example.org>", False),  # the same address, another name
            ("joerg@example.org, redaktion@example.org", True),
        ]
        for reply_to, shown in cases:
            with self.subTest(reply_to):
                m = message()
                m["Reply-To"] = reply_to
                m.set_content("Text.\n")
                data = as_bytes(m)
                block = self.view(data).split("\n\n")[0].splitlines()
                self.assertEqual(block[1].startswith("Reply-To: "), shown)
                if shown:
                    self.assertEqual(block[1], f"Reply-To: {read_back(data)['Reply-To']}")
                _, root = self.page(self.write("m.eml", data))
                self.assertEqual("Reply-To" in self.panel(root), shown)

    def test_the_html_in_its_frame_with_its_pictures(self):
        logo, chart, unused = picture(120, 1), picture(300, 2), picture(50, 3)
        html = ('<table><tr><td><img src="cid:logo@x" alt="Logo"></td><td>Umsatz</td></tr></table>'
                '<img src="cid:chart@x" alt="Chart"><img src="https://cdn.example.net/banner.png" alt="Banner">'
                '<img src="https://track.example.com/p.gif"><a href="https://example.org/mehr">mehr</a>'
                '<script>alert(1)</script>')
        for outer in (False, True):
            with self.subTest(outer=outer):
                m = related(html, ("logo@x", logo), ("chart@x", chart), ("unused@x", unused), outer=outer)
                path = self.write("m.eml", as_bytes(m))
                text, root = self.page(path)
                (frame,) = self.frames(root)
                sources = [i.attrs["src"] for i in frame.all("img")]
                self.assertEqual([self.data(s) for s in sources], [logo, chart])
                # The pictures in place have no card; the one the HTML does
                # not place keeps its card.
                self.assertEqual([self.data(c["href"]) for c in self.cards(root)], [unused])
                remote = [s.attrs["title"] for s in frame.all("span", "txview-remote-picture")]
                self.assertEqual(remote, ["picture from cdn.example.net, not loaded",
                                          "picture from track.example.com, not loaded"])
                self.assertIn("[2 pictures from the web not loaded (cdn.example.net, track.example.com); "
                              "txview html --remote-images loads them]", self.notes(root))
                self.assertIn("img-src data:;", text)
                # With --remote-images they load: the page's policy and the frame's allow them.
                text, root = self.page(path, "--remote-images")
                (frame,) = self.frames(root)
                self.assertEqual([i.attrs["src"] for i in frame.all("img")][2:],
                                 ["https://cdn.example.net/banner.png", "https://track.example.com/p.gif"])
                self.assertIn("img-src data: http: https:;", text)
                self.assertIn("img-src data: http: https:;", root.all("iframe").__next__().attrs["srcdoc"])
        # A picture past the inline limit is not put in place; its card says
        # why, and a line under the frame.
        m = related('<p>Bild: <img src="cid:big@x" alt="Big"></p>', ("big@x", picture(4000, 4)))
        _, root = self.page(self.write("m.eml", as_bytes(m)), "--inline-limit", "1K")
        (frame,) = self.frames(root)
        self.assertEqual(list(frame.all("img")), [])
        self.assertIn("Bild: Big", frame.text())
        self.assertEqual(len(self.cards(root)), 1)
        self.assertIn("[1 picture of the HTML not in place: larger than 1024 bytes, or past 16777216 bytes of "
                      "pictures in all; each has its card]", self.notes(root))
        # Text around the HTML and within its multipart/related keeps its
        # order, the frame coming where the HTML stands.
        m = message("Um das HTML")
        m.set_content("davor\n")
        rel = email.message.EmailMessage(policy=POLICY)
        rel.set_content('<p>HTML <img src="cid:p@x" alt="P"></p>', subtype="html")
        rel.add_related("dazwischen\n", disposition="inline")
        rel.add_related(logo, "image", "png", cid="<p@x>")
        after = email.message.EmailMessage(policy=POLICY)
        after.set_content("danach\n")
        m.make_mixed()
        m.attach(rel)
        m.attach(after)
        _, root = self.page(self.write("m.eml", as_bytes(m)))
        (article,) = root.all("article")
        order = [("frame" if n.tag == "iframe" else n.text()) for n in article.children
                 if isinstance(n, Node) and (n.tag == "iframe" or "text" in n.attrs.get("class", ""))]
        self.assertEqual(order, ["davor\n", "frame", "dazwischen\n", "danach\n"])
        self.assertEqual(self.cards(root), [])

    def test_html_past_the_bound_is_cut_and_said_so(self):
        m = message("Groß")
        m.set_content("<p>" + "Wort " * (17 << 18) + "</p><p>ENDE</p>", subtype="html", cte="8bit")
        path = self.write("big.eml", as_bytes(m))
        # (Under a bound of address space, but where the sanitizers' runtime
        # needs more than any.)
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (640 << 20, 640 << 20))
        r = subprocess.run([TXVIEW, "html", path], capture_output=True, preexec_fn=None if SANITIZED else limit,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        page = r.stdout.decode()
        self.assertIn('<p class="note">[the rest of the HTML was left out: it is larger than 16 MiB]</p>', page)
        self.assertNotIn("ENDE", page)

    def test_plain_text_in_the_page(self):
        raw = ("From: a@example.org\nTo: b@example.org\nSubject: flowed\nMIME-Version: 1.0\n"
               "Content-Type: text/plain; charset=utf-8; format=flowed\n\n"
               "Ein Absatz, der \nüber Zeilen fließt.\n\n"
               "> Zitat, das \n> fließt.\n>> Tiefer.\n\n"
               "Siehe https://example.org/a_(b). Nicht javascript:alert(1) und <b>nicht</b> fett.\n\n"
               "-- \nJörg\n").encode()
        _, root = self.page(self.write("flowed.eml", raw))
        (text,) = root.all("div", "plain")
        self.assertEqual(text.text(), "Ein Absatz, der über Zeilen fließt.\nZitat, das fließt.\nTiefer.\n"
                                      "Siehe https://example.org/a_(b). Nicht javascript:alert(1) und <b>nicht</b> "
                                      "fett.\n\n-- \nJörg\n")
        quotes = list(text.all("blockquote"))
        self.assertEqual([q.text() for q in quotes], ["Zitat, das fließt.\nTiefer.\n", "Tiefer.\n"])
        self.assertEqual([a.attrs["href"] for a in text.all("a")], ["https://example.org/a_(b)"])
        self.assertEqual([s.text() for s in text.all("span", "signature")], ["-- \nJörg\n"])
        # A text that is no mail stays as it was, in a fixed-width font.
        _, root = self.page(self.write("plain.txt", b"a  b\n> c https://example.org\n"))
        self.assertEqual([(d.attrs["class"], d.text()) for d in root.all("div", "text")],
                         [("text", "a  b\n> c https://example.org\n")])
        self.assertEqual(list(root.all("a")), [])

    def test_one_source_fold_for_each_message_and_attached_messages_framed(self):
        inner = message("Innen")
        inner.set_content("Der innere Text.\n")
        inner.add_attachment(picture(20, 5), maintype="application", subtype="octet-stream", filename="innen.bin")
        m = message("Außen")
        m.set_content("Der äußere Text.\n")
        m.add_alternative("<p>Der äußere <b>Text</b>.</p>", subtype="html")
        m.add_attachment(picture(10, 6), maintype="application", subtype="octet-stream", filename="aussen.bin")
        m.add_attachment(inner)
        m.add_attachment(b"last", maintype="application", subtype="octet-stream", filename="zuletzt.bin")
        data = as_bytes(m)
        _, root = self.page(self.write("m.eml", data))
        (article,) = root.all("article")
        folds = [d for d in article.children if isinstance(d, Node) and d.tag == "details"]
        self.assertEqual(len(folds), 1)
        self.assertEqual(len(list(article.all("details"))), 2)  # and one within the attached message
        source = folds[0].text()
        self.assertIn("Content-Type: multipart/mixed;", source)
        self.assertIn("Der äußere Text.", source)  # the plain text left out for the HTML
        self.assertNotIn("Der innere Text", source)
        (section,) = article.all("section", "attached")
        self.assertEqual(next(section.all("div", "title")).text(), "Attached message 2")
        self.assertEqual(self.panel(section)["Subject"], "Innen")
        self.assertEqual(next(section.all("div", "plain")).text(), "Der innere Text.\n")
        self.assertEqual([c["name"] for c in self.cards(section)], ["innen.bin", "message-2.eml"])
        self.assertEqual([c["name"] for c in self.cards(article)],
                         ["aussen.bin", "innen.bin", "message-2.eml", "zuletzt.bin"])
        inner_source = next(section.all("details")).text()
        self.assertIn("Subject: Innen", inner_source)
        # In view the same message is framed by lines, its HTML alternative
        # named before its end.
        self.assertIn("[attached message 2]\nFrom: Jörg Müller <joerg@example.org>", self.view(data))


class MailboxTest(Case):
    """Mailboxes, Maildir folders, several files, standard input, pipes."""

    def mailbox(self):
        """An mbox of several messages made with Python's mailbox, one with a
        body line that begins with "From "."""
        path = os.path.join(self.tmp, "box.mbox")
        box = mailbox.mbox(path)
        messages = []
        for i in range(4):
            m = message(f"Nachricht {i + 1} – Grüße", f"Sender {i} <s{i}@example.org>")
            m.set_content(f"Text der Nachricht {i + 1}.\nFrom here on, a line that begins with From.\n")
            for k in range(i % 3):
                m.add_attachment(picture(100 * i + k, i * 10 + k), maintype="application",
                                 subtype="octet-stream", filename=f"m{i + 1}-{k + 1}.bin")
            messages.append(m)
            box.add(mailbox.mboxMessage(as_bytes(m, seed=i)))
        box.close()
        return path, messages

    def test_an_mbox_is_read_message_by_message(self):
        path, messages = self.mailbox()
        with open(path, "rb") as f:
            self.assertIn(b"\n>From here on", f.read())
        shown = self.ok(path)
        for i, m in enumerate(messages, 1):
            self.assertHas(shown, f"[message {i}]\n" + header_block(m))
            self.assertHas(shown, f"Text der Nachricht {i}.\nFrom here on, a line that begins with From.\n")
        records = [json.loads(line) for line in self.ok("list", "--json", path).splitlines()]
        expected = [(i, k, p.get_filename()) for i, m in enumerate(messages, 1)
                    for k, p in enumerate(m.iter_attachments(), 1)]
        self.assertEqual([(r["message"], r["index"], r["name"]) for r in records], expected)
        self.assertEqual(self.ok("list", path).splitlines()[0].split()[:2], ["2.1", "m2-1.bin"])
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-n", "3.2", "-o", out)
        self.assertEqual(self.files(out), ["m3-2.bin"])
        self.assertEqual(self.read(out, "m3-2.bin"), list(messages[2].iter_attachments())[1].get_content())
        r = run("extract", path, "-n", "2", "-o", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("MESSAGE.N", r.stderr.decode())
        r = run("extract", path, "-n", "1.1", "-o", out)
        self.assertEqual((r.returncode, r.stderr.decode()), (2, f"txview: {path}: no attachment 1.1 (message 1 has "
                                                               "none)\n"))

    def test_maildir_several_files_and_standard_input(self):
        path, messages = self.mailbox()
        folder = os.path.join(self.tmp, "Mail")
        md = mailbox.Maildir(folder)
        for k, m in enumerate(messages):
            key = md.add(mailbox.MaildirMessage(as_bytes(m)))
            # Python's unique names are not in the order of their making
            # (their microseconds are not padded): name them in that order.
            os.rename(os.path.join(folder, "new", key), os.path.join(folder, "new", f"{k:04d}.{key}"))
        md.close()
        from_mbox = self.ok("list", path)
        self.assertEqual(self.ok("list", folder), from_mbox)
        with open(path, "rb") as f:
            data = f.read()
        r = subprocess.run([TXVIEW, "list", "-"], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((r.returncode, r.stdout.decode()), (0, from_mbox))
        one = self.write("one.eml", as_bytes(messages[2]))
        r = subprocess.run([TXVIEW, "view", "-"], input=as_bytes(messages[2]), stdout=subprocess.PIPE)
        self.assertEqual(r.stdout.decode(), self.ok(one))
        both = self.ok("list", one, path)
        self.assertEqual(both, f"==> {one} <==\n" + self.ok("list", one) + f"\n==> {path} <==\n" + from_mbox)
        # A FIFO is read like standard input.
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        writer = threading.Thread(target=lambda: open(fifo, "wb").write(as_bytes(messages[2])))
        writer.start()
        self.assertEqual(self.ok(fifo), self.ok(one))
        writer.join()

    def test_standard_input_past_its_limit(self):
        proc = subprocess.Popen([TXVIEW, "view", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        chunk = b"x" * (1 << 20)
        try:
            for _ in range(257):
                proc.stdin.write(chunk)
        except BrokenPipeError:
            pass
        proc.stdin.close()
        err = proc.stderr.read().decode()
        self.assertEqual((proc.wait(), err), (2, "txview: standard input: more than 256 MiB, the most txview reads of "
                                                 "standard input, a pipe or a FIFO\n"))


class JobsTest(Case):
    """--jobs: texts read at once give what one job gives, byte for byte, in
    the same order, the same names, and the same failures."""

    def inputs(self):
        """A Maildir folder and an mbox of the same 40 messages, whose
        attachments share a few names (numbered names decide which file is
        which) and whose first ones are large (later ones finish first);
        two texts of their own, one without attachments; a Maildir message
        whose attachment the filter cannot give whole."""
        folder = os.path.join(self.tmp, "Mail")
        md = mailbox.Maildir(folder)
        box = mailbox.mbox(os.path.join(self.tmp, "box.mbox"))
        rng = random.Random(5)
        for i in range(40):
            m = message(f"Nachricht {i + 1}", f"Sender {i} <s{i}@example.org>")
            m.set_content(f"Text der Nachricht {i + 1}.\n")
            for k in range(i % 3):
                size = 400000 if i < 4 else rng.randrange(50, 3000)
                m.add_attachment(rng.randbytes(size), maintype="application", subtype="octet-stream",
                                 filename=("same.bin", f"own-{i}.bin", "Bild.png")[(i + k) % 3])
            md.add(mailbox.MaildirMessage(as_bytes(m, seed=i)))
            box.add(mailbox.mboxMessage(as_bytes(m, seed=i)))
        md.close()
        box.close()
        one = self.write("one.txt", uu_text("same.bin", PAYLOAD))
        plain = self.write("plain.txt", b"no attachments here\n")
        return [folder, one, plain, os.path.join(self.tmp, "box.mbox")]

    def run_jobs(self, jobs, *args):
        """The exit status, standard output and error of a run, and the files
        it wrote, with the folder's name taken out."""
        out = os.path.join(self.tmp, f"out-{jobs}")
        shutil.rmtree(out, ignore_errors=True)
        extract = args[0] == "extract"
        stdin = self.read(self.tmp, "box.mbox") if "-" in args else None
        r = run(*args, *(["-o", out] if extract else []), "--jobs", str(jobs), input=stdin)
        files = {n: self.read(out, n) for n in self.files(out)} if os.path.isdir(out) else {}
        return (r.returncode, r.stdout.replace(out.encode(), b"OUT"), r.stderr, files)

    def test_same_output_and_files_as_one_job(self):
        inputs = self.inputs()
        for args in (["list", *inputs], ["list", "--json", *inputs], ["extract", *inputs],
                     ["extract", inputs[0], "--name", "same.bin"], ["list", inputs[0]], ["extract", inputs[3]],
                     ["view", *inputs], ["view", inputs[3], "-"]):
            with self.subTest(args=args):
                one = self.run_jobs(1, *args)
                self.assertEqual(one[0], 0, one[2])
                for jobs in (2, 4, 16):
                    self.assertEqual(self.run_jobs(jobs, *args), one)
        status, _, err, files = self.run_jobs(4, "extract", *inputs)
        self.assertEqual(err.decode(), f"txview: {inputs[2]}: no attachments\n")
        self.assertEqual(len(files), 39 + 1 + 39)  # the folder's, the text's, the mbox's
        self.assertIn("same-26.bin", files)
        # The default is every processor usable, and gives the same.
        r = run("list", *inputs)
        self.assertEqual(r.stdout, self.run_jobs(1, "list", *inputs)[1])

    def test_a_message_left_out_is_noted_in_its_place(self):
        one = self.write("one.txt", uu_text("a.bin", PAYLOAD))
        small = mime_text('Content-Disposition: attachment; filename="m.bin"', PAYLOAD)
        path = os.path.join(self.tmp, "box.mbox")
        with open(path, "wb") as f:
            f.write(b"From a@example.org Thu Dec 24 10:00:00 2026\n" + small + b"\n")
            f.write(b"From a@example.org Thu Dec 24 10:00:00 2026\nSubject: huge\n\n")
            f.seek((257 << 20), os.SEEK_CUR)  # a hole: past the most a message may be, on no disk
            f.write(b"\n\nFrom a@example.org Thu Dec 24 10:00:00 2026\n" + small)
        for command in (["list"], ["view"], ["extract", "-o", os.path.join(self.tmp, "out")]):
            with self.subTest(command=command[0]):
                shown = []
                for jobs in (1, 4):
                    shutil.rmtree(os.path.join(self.tmp, "out"), ignore_errors=True)
                    r = run(*command, one, path, "--jobs", str(jobs), stderr=subprocess.STDOUT)
                    self.assertEqual(r.returncode, 2)
                    shown.append(r.stdout.decode().replace(self.tmp, ""))
                self.assertEqual(shown[0], shown[1])
                self.assertIn("/box.mbox: message 2: larger than 256 MiB, left out\n", shown[0])
        self.assertEqual(shown[0].splitlines()[-1], "wrote /out/m-1.bin (768 bytes)")
        self.assertEqual(run("list", one, path, "--jobs", "4").stdout.decode().split("\n==> ")[1].splitlines()[1:],
                         ["1.1  m.bin  base64  768 bytes", "3.1  m.bin  base64  768 bytes"])

    def test_a_failing_text_among_many_fails_the_run_as_one_job_does(self):
        inputs = self.inputs()
        broken = sorted(os.listdir(os.path.join(inputs[0], "new")))[25]
        broken = os.path.join(inputs[0], "new", broken)
        missing = os.path.join(self.tmp, "missing.eml")
        cases = [([inputs[1], inputs[0], missing, inputs[3]], {}, f"txview: {missing}: No such file or directory\n")]
        if FAIL_READ:
            cases.append((inputs, failing_reads(broken, 100), f"txview: {broken}: Input/output error (reading at "
                                                               "byte 100)\n"))
        for paths, env, says in cases:
            for command in ("list", "extract"):
                with self.subTest(command=command, env=bool(env)):
                    outs = []
                    for jobs in (1, 4):
                        out = os.path.join(self.tmp, f"out-{jobs}")
                        r = run(command, *paths, *(["-o", out] if command == "extract" else []), "--jobs",
                                str(jobs), env=env)
                        self.assertEqual((r.returncode, r.stderr.decode()), (2, says))
                        self.assertFalse(os.path.exists(out))
                        outs.append(r.stdout)
                    self.assertEqual(outs[0], outs[1])  # what was listed before the failure
        # A name the run may not take, on a text slow enough that those after
        # it are done first (one without attachments, noted when the next is
        # given out: never, as with one job).
        _, big, out = self.big_attachment()
        os.makedirs(os.path.join(out, "big.bin"))
        for jobs in (1, 4):
            r = run("extract", big, inputs[2], inputs[1], "-o", out, "--force", "--jobs", str(jobs))
            self.assertEqual((r.returncode, r.stderr.decode()), (2, f"txview: {out}/big.bin: not a regular file "
                                                                    "(--force replaces only files and links)\n"))
            self.assertEqual(self.files(out), ["big.bin"])


class LiveMaildirTest(Case):
    """A mail client moves messages while txview reads the folder: one moved
    from new to cur is read where it went, one that is gone is left out with
    one line, and the others are extracted."""

    def test_moved_and_vanished_messages(self):
        folder = os.path.join(self.tmp, "Mail")
        md = mailbox.Maildir(folder)
        keys = []
        for i in range(40):
            m = message(f"Nachricht {i + 1}", f"S{i} <s{i}@example.org>")
            m.set_content(f"Text {i + 1}\n")
            m.add_attachment(bytes([i]) * 300, maintype="application", subtype="octet-stream", filename=f"m{i}.bin")
            keys.append(md.add(mailbox.MaildirMessage(as_bytes(m, seed=i))))
        md.close()
        moved, gone = keys[5], keys[20]  # in new/, named by their keys
        out = os.path.join(self.tmp, "out")
        env = {"LD_PRELOAD": os.environ["TXF_FAIL_READ"], "TXF_MOVE_AFTER": "2",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        for case, to in (("moved", os.path.join(folder, "cur", moved + ":2,S")), ("gone", "")):
            with self.subTest(case=case):
                shutil.rmtree(out, ignore_errors=True)
                name = moved if case == "moved" else gone
                env.update(TXF_MOVE_FROM=os.path.join(folder, "new", name), TXF_MOVE_TO=to)
                r = run("extract", folder, "-o", out, "-j", "4", env=env)
                files = self.files(out)
                if case == "moved":
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(len(files), 40)
                else:
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr.count(b"\n"), 1)
                    self.assertIn(b"gone from the folder while it was read, left out", r.stderr)
                    self.assertEqual(len(files), 39)
                    self.assertNotIn("m20.bin", files)

CTES = ("7bit", "8bit", "binary", "quoted-printable", "base64", "x-uuencode")
DISPOSITIONS = (None, "inline", "attachment")
TYPES = ("application/octet-stream", "text/plain", "text/calendar")


def leaf(ctype, cte, disposition, name, mark):
    """A part of every shape, its payload carrying its mark."""
    text = f"{mark} Grüße\nline two of {mark}\n".encode("utf-8")
    data = text if cte != "binary" else text + bytes(range(14, 32)) + b"\xff\xfe\n"
    head = f"Content-Type: {ctype}" + (f'; name="{name}"' if name else "") + "\n"
    head += f"Content-Transfer-Encoding: {cte}\n"
    if disposition:
        head += f"Content-Disposition: {disposition}" + (f'; filename="{name}"' if name else "") + "\n"
    if cte == "quoted-printable":
        body = quopri.encodestring(data)
    elif cte == "base64":
        body = base64.encodebytes(data)
    elif cte == "x-uuencode":
        body = (b"begin 644 " + (name or "part.bin").encode() + b"\n" +
                b"".join(binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45)) + b"`\nend\n")
    else:
        body = data
    return head.encode() + b"\n" + body


def multipart(subtype, parts, extra=""):
    boundary = f"=={subtype}{len(parts)}=="
    out = f'Content-Type: multipart/{subtype}; boundary="{boundary}"{extra}\n\n'.encode()
    for p in parts:
        out += f"--{boundary}\n".encode() + p + b"\n"
    return out + f"--{boundary}--\n".encode()


def shapes(container):
    """A mail with a part of every transfer encoding, disposition, name and
    type inside container; and the marks of the parts."""
    parts, marks = [], []
    for i, (cte, disposition, named, ctype) in enumerate(itertools.product(CTES, DISPOSITIONS, (False, True), TYPES)):
        mark = f"MARK{i:03d}"
        marks.append(mark)
        parts.append(leaf(ctype, cte, disposition, f"file{i}.dat" if named else None, mark))
    text = b"Content-Type: text/plain\n\nthe mail's own text\n"
    html = b"Content-Type: text/html\n\n<p>the mail's own HTML</p>\n"
    if container == "mixed":
        body = multipart("mixed", [text] + parts)
    elif container == "alternative":
        body = multipart("alternative", [text, html] + parts)
    elif container == "related":
        body = multipart("related", [html] + parts)
    elif container == "signed":
        sig = b"Content-Type: application/pgp-signature; name=signature.asc\n\n-----BEGIN PGP SIGNATURE-----\n"
        body = multipart("signed", [multipart("mixed", [text] + parts), sig],
                         '; protocol="application/pgp-signature"; micalg=pgp-sha256')
    elif container == "message":
        inner = b"From: b@example.org\nSubject: inner\nMIME-Version: 1.0\n" + multipart("mixed", [text] + parts)
        body = multipart("mixed", [text, b"Content-Type: message/rfc822\n\n" + inner])
    else:  # two deep
        body = multipart("mixed", [text, multipart("mixed", [multipart("mixed", parts)])])
    return b"From: a@example.org\nSubject: shapes\nMIME-Version: 1.0\n" + body, marks


class PartsTest(Case):
    """Every part a reader calls an attachment is one, whatever its transfer
    encoding, disposition, name and place, with the bytes Python's email
    decodes; numbered as a reader counts them, the same everywhere."""

    def test_every_shape_in_every_place(self):
        for container in ("mixed", "alternative", "related", "signed", "message", "deep"):
            with self.subTest(container=container):
                data, marks = shapes(container)
                path = self.write(f"{container}.eml", data)
                want = attachment_oracle.attachments(email.message_from_bytes(data, policy=email.policy.compat32))
                records = [json.loads(line) for line in self.ok("list", "--json", path).splitlines()]
                self.assertEqual([r["index"] for r in records], list(range(1, len(want) + 1)))
                self.assertEqual([r["kind"] for r in records], [kind for kind, _ in want])
                out = os.path.join(self.tmp, container)
                self.ok("extract", path, "-o", out)
                for r, (kind, part) in zip(records, want):
                    got = self.read(out, r["safe_name"])
                    if kind == "message":
                        self.assertTrue(attachment_oracle.same_message(got, part))
                    else:
                        self.assertEqual(got, part.get_payload(decode=True), r["safe_name"])
                        self.assertEqual(r["size"], len(got))
                # view shows a line for each attachment, and not its content.
                shown = self.ok(path)
                self.assertEqual(shown.count("[attachment "), sum(1 for kind, _ in want if kind == "file"))
                for kind, p in want:
                    content = p.get_payload(decode=True) or b""
                    mark = content[:7].decode("ascii", "replace")
                    also_text = p.get_content_type() == "text/plain" and p.get_content_disposition() == "inline"
                    if kind == "file" and mark.startswith("MARK") and not also_text:
                        self.assertNotIn(mark, shown)
                    if kind == "file" and also_text and p.get("Content-Transfer-Encoding") != "x-uuencode" and \
                            container != "alternative":
                        self.assertIn(mark, shown)  # a text the mail marks inline is shown and listed
                # One number in view, list, extract and the page.
                numbers = re.findall(r"\[attachment (\d+):", shown)
                self.assertEqual(numbers, [str(r["index"]) for r in records if r["kind"] == "file"])

    def test_signed_and_encrypted_mail_made_offline(self):
        # PGP/MIME with gpg in a throw-away home, S/MIME with openssl and a
        # throw-away key: the signed text shown with a line saying it is not
        # checked, the signature an attachment; encrypted content one line,
        # the encrypted part an attachment; bytes as Python's email decodes.
        home = os.path.join(self.tmp, "gnupg")
        os.makedirs(home, mode=0o700)
        gpg = ["gpg", "--homedir", home, "--batch", "--yes", "--passphrase", "", "--pinentry-mode", "loopback"]
        subprocess.run(gpg + ["--quick-generate-key", "Test <test@example.org>", "default", "default", "never"],
                       check=True, capture_output=True)
        content = b"Content-Type: text/plain; charset=utf-8\r\n\r\nthe signed words\r\n"
        sig = subprocess.run(gpg + ["--detach-sign", "--armor"], input=content, check=True,
                             capture_output=True).stdout
        head = b"From: a@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
        pgp_signed = (head + b'Content-Type: multipart/signed; boundary="S"; protocol="application/pgp-signature";'
                      b" micalg=pgp-sha256\r\n\r\n--S\r\n" + content + b"--S\r\nContent-Type: application/pgp-signature;"
                      b' name="signature.asc"\r\n\r\n' + sig + b"--S--\r\n")
        secret = subprocess.run(gpg + ["--encrypt", "--armor", "-r", "test@example.org"], input=content,
                                check=True, capture_output=True).stdout
        pgp_encrypted = (head + b'Content-Type: multipart/encrypted; boundary="E"; protocol="application/pgp-encrypted"'
                         b"\r\n\r\n--E\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--E\r\n"
                         b'Content-Type: application/octet-stream; name="encrypted.asc"\r\n\r\n' + secret + b"--E--\r\n")
        key, cert = os.path.join(self.tmp, "key.pem"), os.path.join(self.tmp, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=test", "-days", "2"], check=True, capture_output=True)
        words = os.path.join(self.tmp, "words.txt")
        with open(words, "wb") as f:
            f.write(b"the signed words\r\n")
        smime_signed = b"From: a@example.org\r\nSubject: signed\r\n" + subprocess.run(
            ["openssl", "smime", "-sign", "-in", words, "-signer", cert, "-inkey", key, "-text"],
            check=True, capture_output=True).stdout
        smime_encrypted = b"From: a@example.org\r\nSubject: secret\r\n" + subprocess.run(
            ["openssl", "smime", "-encrypt", "-in", words, cert], check=True, capture_output=True).stdout
        cases = [("pgp-signed", pgp_signed, "[signed with PGP; the signature is not checked]", True),
                 ("pgp-encrypted", pgp_encrypted, "[encrypted with PGP: the content cannot be shown]", False),
                 ("smime-signed", smime_signed, "[signed with S/MIME; the signature is not checked]", True),
                 ("smime-encrypted", smime_encrypted, "[encrypted with S/MIME: the content cannot be shown]", False)]
        for name, data, line, shown in cases:
            with self.subTest(name):
                path = self.write(name + ".eml", data)
                view = self.ok(path)
                self.assertIn(line, view)
                self.assertEqual("the signed words" in view, shown)
                want = attachment_oracle.attachments(email.message_from_bytes(data, policy=email.policy.compat32))
                self.assertTrue(want)
                records = [json.loads(r) for r in self.ok("list", "--json", path).splitlines()]
                out = os.path.join(self.tmp, name)
                self.ok("extract", path, "-o", out)
                self.assertEqual([self.read(out, r["safe_name"]) for r in records],
                                 [p.get_payload(decode=True) for _, p in want])

    def test_forwarded_message_and_pieces(self):
        inner = message("Betriebsausflug am 20. März")
        inner.set_content("Hallo zusammen,\nder Ausflug.\n")
        inner.add_attachment(b"%PDF" + bytes(range(200)), maintype="application", subtype="pdf", filename="plan.pdf")
        m = message("Fwd: Betriebsausflug")
        m.set_content("Siehe unten.\n")
        m.add_attachment(inner, filename="Betriebsausflug am 20. März.eml")
        path = self.write("fwd.eml", as_bytes(m))
        listed = self.ok("list", path)
        self.assertTrue(listed.startswith("1  Betriebsausflug am 20. März.eml  "))
        self.assertIn("\n2  plan.pdf  base64  204 bytes\n", listed)
        shown = self.ok(path)
        self.assertIn("[attached message 1: Betriebsausflug am 20. März.eml]\n", shown)
        self.assertIn("Subject: Betriebsausflug am 20. März\n", shown)
        self.assertIn("[attachment 2: plan.pdf, application/pdf, base64, 204 bytes]\n[end of attached message 1]",
                      shown)
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-n", "1", "-o", out)
        want = attachment_oracle.attachments(email.message_from_bytes(as_bytes(m), policy=email.policy.compat32))[0][1]
        self.assertTrue(attachment_oracle.same_message(self.read(out, "Betriebsausflug am 20. März.eml"), want))
        self.ok("extract", path, "-n", "2", "-o", out)
        self.assertEqual(self.read(out, "plan.pdf"), b"%PDF" + bytes(range(200)))
        # A message sent in pieces: each piece named as such, and extractable as it stands.
        piece = (b"From: a@example.org\nSubject: big (1/3)\nMIME-Version: 1.0\n"
                 b'Content-Type: message/partial; id="big@example.org"; number=1; total=3\n\n'
                 b"From: a@example.org\nSubject: big\n\nthe first third\n")
        path = self.write("piece.eml", piece)
        self.assertIn("[part 1 of 3 of a message sent in pieces]", self.ok(path))
        self.assertNotIn("the first third", self.ok(path))
        self.ok("extract", path, "-o", out)
        self.assertEqual(self.read(out, "message-part-1.eml"), b"From: a@example.org\nSubject: big\n\nthe first third\n")

    def test_tnef_files_are_attachments(self):
        # winmail.dat: its files are attachments numbered after it, which
        # stays extractable whole; a damaged file is refused unless
        # --keep-corrupt; bytes that are no TNEF stay one attachment, with a
        # note.
        sys.path.insert(0, os.path.join(SOURCE, "tests", "mailtext"))
        import tnef_oracle
        cases = {c.name: c for c in tnef_oracle.cases()}
        several = cases["several"]
        m = message("Files")
        m.set_content("The files.\n")
        m.add_attachment(several.data, maintype="application", subtype="ms-tnef", filename="winmail.dat")
        m.add_attachment(b"after", maintype="application", subtype="octet-stream", filename="after.bin")
        path = self.write("tnef.eml", as_bytes(m))
        records = [json.loads(r) for r in self.ok("list", "--json", path).splitlines()]
        self.assertEqual([(r["index"], r["name"], r["container"]) for r in records],
                         [(1, "winmail.dat", None)] + [(2 + i, name, 1) for i, (name, _, _) in enumerate(several.files)]
                         + [(2 + len(several.files), "after.bin", None)])
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        self.assertEqual(self.read(out, "winmail.dat"), several.data)
        for name, _, data in several.files:
            self.assertEqual(self.read(out, name), data)
        self.assertIn("[attachment 2: every byte.bin, in attachment 1, 768 bytes]", self.ok(path))
        damaged = next(c for c in cases.values() if c.damaged)
        m = message("Damaged")
        m.set_content("x\n")
        m.add_attachment(damaged.data, maintype="application", subtype="ms-tnef", filename="winmail.dat")
        path = self.write("damaged.eml", as_bytes(m))
        r = run("extract", path, "-o", os.path.join(self.tmp, "d"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"not written (--keep-corrupt writes it all the same)", r.stderr)
        r = run("extract", path, "-o", os.path.join(self.tmp, "k"), "--keep-corrupt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"written all the same", r.stderr)
        m = message("Not TNEF")
        m.set_content("x\n")
        m.add_attachment(b"no TNEF at all", maintype="application", subtype="ms-tnef", filename="winmail.dat")
        path = self.write("not.eml", as_bytes(m))
        self.assertEqual(len(self.ok("list", path).splitlines()), 1)
        self.assertIn("not TNEF data", self.ok(path))

    def test_yenc_blocks(self):
        # A yEnc block is an attachment like the others; one whose CRC32 does
        # not match is refused by extract unless --keep-corrupt.
        def yenc(name, data, crc=None):
            out, line = b"", b""
            for b in data:
                c = (b + 42) & 0xFF
                line += bytes([61, (c + 64) & 0xFF]) if c in (0, 10, 13, 61) else bytes([c])
                if len(line) >= 128:
                    out, line = out + line + b"\n", b""
            out += line + b"\n" if line else b""
            crc = binascii.crc32(data) if crc is None else crc
            return (b"=ybegin line=128 size=%d name=%s\n" % (len(data), name.encode()) + out +
                    b"=yend size=%d crc32=%08x\n" % (len(data), crc))
        data = bytes(range(256)) * 20
        path = self.write("post.txt", b"Here it is:\n" + yenc("photo one.jpg", data) + b"bye\n")
        self.assertEqual(self.ok("list", path), "1  photo one.jpg  yenc  5120 bytes\n")
        self.assertIn("[attachment 1: photo one.jpg, yEnc, 5120 bytes]", self.ok(path))
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        self.assertEqual(self.read(out, "photo one.jpg"), data)
        bad = self.write("bad.txt", yenc("bad.bin", data, crc=0x12345678))
        self.assertIn("damaged", self.ok("list", bad))
        r = run("extract", bad, "-o", os.path.join(self.tmp, "b"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"(its CRC32 differs); not written (--keep-corrupt writes it all the same)", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "b", "bad.bin")))
        r = run("extract", bad, "-o", os.path.join(self.tmp, "k"), "--keep-corrupt")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read(self.tmp, "k", "bad.bin"), data)

    def test_parts_nested_deep(self):
        # 17 levels are followed (the filter follows fewer: txview decodes
        # the part itself); past 64 the mail says it was not followed.
        def nest(depth):
            inner = (b'Content-Type: application/pdf; name="deep.pdf"\nContent-Transfer-Encoding: base64\n\n' +
                     base64.encodebytes(b"%PDF deep data"))
            for d in range(depth):
                b = f"b{d}".encode()
                inner = (b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n--' + b + b"\n" + inner + b"\n--" + b +
                         b"--\n")
            return b"From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n" + inner
        path = self.write("deep17.eml", nest(17))
        self.assertEqual(self.ok("list", path), "1  deep.pdf  base64  14 bytes\n")
        self.ok("extract", path, "-o", os.path.join(self.tmp, "o"))
        self.assertEqual(self.read(self.tmp, "o", "deep.pdf"), b"%PDF deep data")
        too = self.write("deep70.eml", nest(70))
        for command in ("list", "extract"):
            r = run(command, too, *(["-o", os.path.join(self.tmp, "x")] if command == "extract" else []))
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"nests parts deeper than 64 levels", r.stderr)
        self.assertIn("nests parts deeper than 64 levels", self.ok(too))

    def test_bodies_are_asked_for(self):
        data, _ = shapes("mixed")
        path = self.write("mixed.eml", data)
        plain = [json.loads(line) for line in self.ok("list", "--json", path).splitlines()]
        bodies = [json.loads(line) for line in self.ok("list", "--json", "--bodies", path).splitlines()]
        self.assertEqual(bodies[0]["kind"], "body")
        self.assertEqual([r for r in bodies if r["kind"] != "body"],
                         [dict(r, index=b["index"], safe_name=b["safe_name"]) for r, b in
                          zip(plain, [b for b in bodies if b["kind"] != "body"])])
        self.assertFalse(any(r["kind"] == "body" for r in plain))
        out = os.path.join(self.tmp, "out")
        self.ok("extract", path, "-o", out)
        self.assertNotIn("body-1.txt", self.files(out))
        self.ok("extract", "--bodies", path, "-o", os.path.join(self.tmp, "with"))
        self.assertEqual(self.read(self.tmp, "with", "body-1.txt"), b"the mail's own text\n")

class FilesFromTest(Case):
    """--files-from: the paths of a list, one a line or NUL-separated, read as
    the command line's own inputs would be; --keep-going notes an input that
    cannot be read and goes on."""

    def inputs(self):
        folder = os.path.join(self.tmp, "Mail")
        md = mailbox.Maildir(folder)
        for i in range(3):
            m = message(f"Nachricht {i + 1}", f"Sender {i} <s{i}@example.org>")
            m.set_content(f"Text {i + 1}.\n")
            m.add_attachment(bytes([i]) * 100, maintype="application", subtype="octet-stream", filename="same.bin")
            md.add(mailbox.MaildirMessage(as_bytes(m, seed=i)))
        md.close()
        # A name with a blank and a line end of its own: only the NUL form carries it.
        odd = self.write("a b\nc.txt", uu_text("odd.bin", PAYLOAD))
        return [folder, example("chart.eml"), odd]

    def test_both_forms_give_what_the_command_line_gives(self):
        paths = self.inputs()
        for command in (["list"], ["list", "--json"], ["view"], ["extract"]):
            with self.subTest(command=command):
                def out(*args, stdin=None):
                    folder = os.path.join(self.tmp, "out")
                    shutil.rmtree(folder, ignore_errors=True)
                    extra = ["-o", folder] if command == ["extract"] else []
                    r = subprocess.run([TXVIEW, *command, *args, *extra], input=stdin, capture_output=True,
                                       timeout=60)
                    files = {n: self.read(folder, n) for n in self.files(folder)} if extra else {}
                    return r.returncode, r.stdout.replace(folder.encode(), b"OUT"), r.stderr, files
                expected = out(*paths)
                self.assertEqual(expected[0], 0, expected[2])
                nul = b"".join(p.encode() + b"\0" for p in paths)
                self.assertEqual(out("--files-from", "-", "-0", stdin=nul), expected)
                # One a line, with an empty line and a CR LF end; the odd name
                # goes on the command line, before the list's paths.
                listed = self.write("list.txt", (paths[0] + "\r\n\n" + paths[1] + "\n").encode())
                self.assertEqual(out(paths[2], "--files-from", listed)[:2],
                                 out(paths[2], paths[0], paths[1])[:2])

    def test_keep_going_notes_the_input_and_fails_at_the_end(self):
        paths = self.inputs()
        missing = os.path.join(self.tmp, "gone.eml")
        listed = self.write("list.txt", "\n".join([paths[1], missing, paths[0]]).encode() + b"\n")
        for command in ("list", "view", "extract"):
            with self.subTest(command=command):
                extra = ["-o", os.path.join(self.tmp, command)] if command == "extract" else []
                stopped = run(command, "--files-from", listed, *extra)
                self.assertEqual(stopped.returncode, 2)
                self.assertEqual(stopped.stderr.decode().count("gone.eml: No such file or directory"), 1)
                went_on = run(command, "--files-from", listed, "--keep-going", *extra)
                self.assertEqual(went_on.returncode, 2)
                self.assertEqual(went_on.stderr.decode().count("gone.eml: No such file or directory"), 1)
                # Every other input gave its whole output, as without the missing one.
                alone = run(command, paths[1], paths[0], *([extra[0], extra[1] + "-alone"] if extra else []))
                self.assertEqual(went_on.stdout.decode().replace(extra[1] if extra else "\0", "OUT"),
                                 alone.stdout.decode().replace(extra[1] + "-alone" if extra else "\0", "OUT"))
                if command == "extract":
                    self.assertEqual(self.files(extra[1]), self.files(extra[1] + "-alone"))

    def test_a_list_that_cannot_be_read_and_misuse(self):
        r = run("list", "--files-from", os.path.join(self.tmp, "no-list"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"no-list: No such file or directory", r.stderr)
        for args in (["html", "--files-from", "x"], ["list", "-0", example("chart.eml")],
                     ["list", "--files-from", "-", "-"], ["trace", "--keep-going", example("chart.eml")]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


if __name__ == "__main__":
    if not TXVIEW:
        sys.exit("set TXVIEW to the txview program")
    unittest.main()
