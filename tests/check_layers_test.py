#!/usr/bin/env python3
"""The include rules catch what they are for: small source trees, each with
one fault or none, checked the way the real tree is."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# A tree that keeps every rule: files by path, each with its includes.
GOOD = {
    "include/txfilter.h": [],
    "platform/memory.h": [],
    "core/proc.h": ["txfilter.h", "platform/memory.h"],
    "text/emit_line.h": ["core/proc.h"],
    "codec/base64.h": ["core/proc.h"],
    "mail/mime_body.h": ["codec/base64.h", "text/emit_line.h"],
    "mail/mime_body.cpp": ["mail/mime_body.h"],
    "scan/line_reader.cpp": ["mail/mime_body.h", "platform/memory.h"],
    "read/read_loop.cpp": ["scan/line_reader.h", "text/emit_line.h"],
    "scan/line_reader.h": [],
    "attach/uue_stream.h": ["scan/line_reader.h"],
    "entry/entry.cpp": ["attach/uue_stream.h", "core/proc.h", "txfilter.h"],
    "host/document.h": ["txfilter.h", "host/file_io.h"],
    "host/file_io.h": [],
    "cli/view.cpp": ["host/document.h"],
    "tests/support/harness.h": ["host/document.h", "core/proc.h"],
    "tests/read_test.cpp": ["tests/support/harness.h", "attach/uue_stream.h"],
    "bench/bench.cpp": ["tests/support/harness.h"],
}


def make_tree(root, files, unlisted=()):
    """The files, and a build list that names every source but the unlisted ones."""
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("// A file of the test tree.\n#include <cstdint>\n")
            f.writelines(f'#include "{name}"\n' for name in includes)
    sources = [p for p in files if p.endswith((".c", ".cpp")) and p not in unlisted]
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("add_library(all STATIC\n  " + "\n  ".join(sources) + ")\n")


def run(files, *args, unlisted=()):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files, unlisted)
        done = subprocess.run([sys.executable, SCRIPT, *args, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def changed(path, includes):
    files = dict(GOOD)
    files[path] = includes
    return files


class IncludeRules(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(run(GOOD), (0, ""))

    def test_each_broken_rule_is_named_where_it_is_broken(self):
        cases = [
            ("a layer includes one above it", changed("text/emit_line.h", ["core/proc.h", "scan/line_reader.h"]),
             'text/emit_line.h:4: text/ includes "scan/line_reader.h" of scan/, which lies above it'),
            ("a layer includes one beside it", changed("codec/base64.h", ["text/emit_line.h"]),
             'codec/base64.h:3: codec/ includes "text/emit_line.h" of text/, which lies beside it'),
            ("the reading includes the attachments", changed("read/read_loop.cpp", ["attach/uue_stream.h"]),
             'read/read_loop.cpp:3: read/ includes "attach/uue_stream.h" of attach/, which lies beside it'),
            ("the host kit includes the filter's insides", changed("host/file_io.h", ["core/proc.h"]),
             'host/file_io.h:3: host/ includes "core/proc.h" of core/, which lies beside it'),
            ("the filter includes the host kit", changed("core/proc.h", ["host/file_io.h"]),
             'core/proc.h:3: core/ includes "host/file_io.h" of host/, which lies beside it'),
            ("an include not named from the root", changed("mail/mime_body.cpp", ["mime_body.h"]),
             'mail/mime_body.cpp:3: "mime_body.h" does not name a file from the source root'),
            ("a folder in no layer", dict(GOOD, **{"extra/thing.cpp": ["core/proc.h"]}),
             "extra/thing.cpp: folder extra has no place among the layers"),
            ("folders free to include anything still go round in a circle",
             changed("tests/support/harness.h", ["host/document.h", "bench/bench.h"]) | {"bench/bench.h": []},
             "the includes go round in a circle: bench -> tests -> bench"),
        ]
        for name, files, fault in cases:
            with self.subTest(name):
                status, out = run(files)
                self.assertEqual(status, 1, out)
                self.assertIn(fault, out)

    def test_a_source_that_no_build_list_names_is_named(self):
        status, out = run(GOOD, unlisted=["mail/mime_body.cpp"])
        self.assertEqual((status, out), (1, "mail/mime_body.cpp: no CMakeLists.txt of its folder or above names it\n"))

    def test_fix_names_each_file_from_the_root_and_sorts_the_includes(self):
        files = changed("read/read_loop.cpp", ["text/emit_line.h", "../scan/line_reader.h", "read_loop.h"])
        files["read/read_loop.h"] = []
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            done = subprocess.run([sys.executable, SCRIPT, "--fix", root], capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stdout), (0, "rewrote read/read_loop.cpp\n"))
            with open(os.path.join(root, "read/read_loop.cpp")) as f:
                self.assertEqual(
                    f.read().splitlines()[2:],
                    ['#include "read/read_loop.h"', '#include "scan/line_reader.h"', '#include "text/emit_line.h"'])


if __name__ == "__main__":
    unittest.main()
