#!/usr/bin/env python3
"""Every command the README shows works as written and prints what the
README says it prints.

A command is a line "$ COMMAND" in an indented block; the lines after it, up
to the next command or the end of the block, are its output, where a line
"..." stands for any number of lines; they are matched against its standard
output followed by its standard error, as a terminal shows them. Each command runs in bash in a scratch
folder, with build/bin/ naming the built programs and examples/ the samples.

    TXF_BIN_DIR=build/bin TXF_SOURCE_DIR=. python3 tests/readme_test.py
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("TXF_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BIN = os.environ.get("TXF_BIN_DIR", os.path.join(ROOT, "build", "bin"))


def examples(path):
    """(command, expected lines) of each "$ " line of the file's indented blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found, command, expected = [], None, []
    for line in lines + [""]:
        block = line.startswith("    ")
        text = line[4:] if block else None
        if text is not None and text.startswith("$ "):
            if command is not None:
                found.append((command, expected))
            command, expected = text[2:], []
        elif text is not None and command is not None:
            expected.append(text)
        elif line.strip() == "" and command is not None:
            expected.append("")
        elif command is not None:
            found.append((command, expected))
            command, expected = None, []
    # Blank lines at the end of an output are the block's end, not output.
    return [(c, e[:len(e) - next((i for i, x in enumerate(reversed(e)) if x), len(e))]) for c, e in found]


def matches(expected, got):
    """Whether got fits expected, "..." matching any run of lines."""
    pattern = "".join(r"(?:.*\n)*?" if line == "..." else re.escape(line) + r"\n" for line in expected)
    return re.fullmatch(pattern, "".join(line + "\n" for line in got)) is not None


class ReadmeTest(unittest.TestCase):
    def test_every_command(self):
        commands = examples(os.path.join(ROOT, "README.md"))
        self.assertGreater(len(commands), 3)
        work = tempfile.mkdtemp(prefix="txf-readme-")
        try:
            for command, expected in commands:
                with self.subTest(command=command):
                    real = command.replace("build/bin/", BIN + "/").replace("examples/", os.path.join(ROOT, "examples") + "/")
                    r = subprocess.run(["bash", "-c", real], cwd=work, capture_output=True, text=True, timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    # As a terminal shows them: the output, then what went to standard error.
                    shown = r.stdout + r.stderr
                    got = shown.rstrip("\n").split("\n") if shown else []
                    if expected:
                        self.assertTrue(matches(expected, got), "\n".join(got))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=1)
