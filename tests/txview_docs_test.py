#!/usr/bin/env python3
"""txview's manual page and bash completion, held to txview itself.

The manual page (docs/txview.1) must format without a warning, have an item
for every command and option of `txview --help` and none that txview lacks,
and name the project's version. The completion
(packaging/txview.bash-completion) is run in bash as it runs on a tab.

    TXVIEW=build/bin/txview TXF_SOURCE_DIR=. python3 tests/txview_docs_test.py [Class]
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

TXVIEW = os.environ.get("TXVIEW", "build/bin/txview")
ROOT = os.environ.get("TXF_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MAN_PAGE = os.path.join(ROOT, "docs", "txview.1")
COMPLETION = os.path.join(ROOT, "packaging", "txview.bash-completion")
OPTION = re.compile(r"(?<![\w-])--?[a-zA-Z][a-zA-Z-]*")


def help_text():
    return subprocess.run([TXVIEW, "--help"], capture_output=True, text=True, check=True).stdout


def help_section(name):
    """The lines of a section of txview --help ("commands:", "options:")."""
    lines = help_text().splitlines()
    start = lines.index(name) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start:end]


def help_commands():
    return {line.split()[0] for line in help_section("commands:") if re.match(r"  [a-z]", line)}


def help_options():
    """The options each line of the options section starts with."""
    found = set()
    for line in help_section("options:"):
        if re.match(r"  -", line):
            found |= set(OPTION.findall(re.split(r"\s{2,}", line.strip())[0]))
    return found


def plain_roff(line):
    """A line of the page without its macro and font escapes."""
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\(rs", "\\")
    return re.sub(r"^\.[A-Z]+\s*", "", line).replace('"', "")


def page_items(section):
    """The tags of the .TP items of a section of the page, as plain text."""
    with open(MAN_PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index(".SH " + section) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    body = lines[start:end]
    return [plain_roff(body[i + 1]) for i, line in enumerate(body) if line == ".TP"]


class ManPageTest(unittest.TestCase):
    def test_formats_without_warnings(self):
        for tool in ("man", "groff"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is not installed (./build.sh deps installs man-db and groff-base)")
        man = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, text=True,
                             env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"})
        self.assertEqual(man.returncode, 0, man.stderr)
        self.assertEqual(man.stderr, "")
        self.assertIn("SAFE EXTRACTION", re.sub(".\b", "", man.stdout))  # without the overstrikes
        groff = subprocess.run(["groff", "-man", "-ww", "-z", MAN_PAGE], capture_output=True, text=True)
        self.assertEqual((groff.returncode, groff.stderr), (0, ""))

    def test_commands_and_options_agree_with_help(self):
        page_commands = {item.split()[0] for item in page_items("COMMANDS")}
        self.assertEqual(page_commands, help_commands(), "commands of the page (left) and of --help (right)")
        page_options = set()
        for item in page_items("OPTIONS"):
            page_options |= set(OPTION.findall(item))
        self.assertEqual(page_options, help_options(), "options of the page (left) and of --help (right)")

    def test_names_the_version_and_every_exit_status(self):
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(txfilter VERSION (\S+)", f.read()).group(1)
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read()
        self.assertRegex(page, r'\.TH TXVIEW 1 \S+ "txfilter %s"' % re.escape(version))
        self.assertRegex(subprocess.run([TXVIEW, "--version"], capture_output=True, text=True).stdout,
                         r"^txview %s[ \n]" % re.escape(version))
        statuses = {item.split()[0] for item in page_items("EXIT STATUS")}
        self.assertEqual(statuses, {"0", "2"})
        usage = subprocess.run([TXVIEW, "--no-such-option"], capture_output=True, text=True)
        self.assertIn(str(usage.returncode), statuses)


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="txview-completion-")
        for name in ("mail.eml", "notes.txt", "out dir/x"):
            os.makedirs(os.path.dirname(os.path.join(cls.dir, name)), exist_ok=True)
            open(os.path.join(cls.dir, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def complete(self, *words):
        """What a tab after the words offers (the last word is the one being completed)."""
        line = " ".join(shlex.quote(w) for w in (os.path.abspath(TXVIEW),) + words)
        script = (f"source {shlex.quote(COMPLETION)}\nCOMP_WORDS=({line})\n"
                  "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_txview\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                           cwd=self.dir)
        self.assertEqual(r.stderr, "")
        return set(r.stdout.splitlines()) - {""}

    def test_offers_what_txview_knows(self):
        cases = [
            (("",), help_commands() | {"mail.eml", "notes.txt", "out dir"}),
            (("--ty",), {"--type"}),
            (("list", "--js"), {"--json"}),
            (("--type", "Shift"), {"ShiftJIS"}),
            (("--type", "ANSI\\ 8"), {"ANSI\\ 8\\ bit"}),
            (("--type", "400"), {"4000", "4002", "4003", "4004", "4005", "4007", "4008", "4009"}),
            (("--type", "ShiftJIS", "li"), {"list"}),
            (("--type=ShiftJIS", "e"), {"extract"}),
            (("list", "m"), {"mail.eml"}),
            (("extract", "mail.eml", "-o", "ou"), {"out dir"}),
            (("extract", "mail.eml", "-n", ""), set()),
            (("html", "mail.eml", "--inline-limit", ""), set()),
            (("list", "--jo"), {"--jobs"}),
            (("-j", "4", "li"), {"list"}),
            (("list", "--jobs", ""), set()),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_every_option_of_help(self):
        self.assertEqual(self.complete("-"), help_options())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=1)
