#!/usr/bin/env python3
"""The one list of Debian packages, packaging/packages.txt, and those who
read it: build.sh installs what it names, section by section, and the
table of packages in docs/BUILDING.md names the same packages under the same
headings, in the same order.

    python3 tests/check_packages.py [ROOT]
"""

import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-")
                       else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def listed():
    """(section, package) of packages.txt, in order."""
    entries, section = [], None
    with open(os.path.join(ROOT, "packaging", "packages.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if re.fullmatch(r"\[\w+\]", line):
                section = line[1:-1]
            elif line:
                entries.append((section, line.split()[0]))
    return entries


class PackagesTest(unittest.TestCase):
    def test_build_sh_reads_every_section(self):
        sections = list(dict.fromkeys(s for s, _ in listed()))
        script = 'source <(sed -n "/^packages()/,/^}/p" build.sh); for s in "$@"; do echo "[$s]"; packages "$s"; done'
        out = subprocess.run(["bash", "-c", script, "bash"] + sections, cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout
        got, section = [], None
        for line in out.split():
            if line.startswith("["):
                section = line[1:-1]
            else:
                got.append((section, line))
        self.assertEqual(got, listed())

    def test_building_table(self):
        sections = "|".join(dict.fromkeys(s for s, _ in listed()))
        with open(os.path.join(ROOT, "docs", "BUILDING.md"), encoding="utf-8") as f:
            rows = re.findall(r"^\| `([^`]+)` \| (%s)\b" % sections, f.read(), re.M)
        self.assertEqual([(section, name) for name, section in rows], listed(),
                         "the table of packages in docs/BUILDING.md and packaging/packages.txt")


if __name__ == "__main__":
    unittest.main(verbosity=1)
