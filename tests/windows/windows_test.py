#!/usr/bin/env python3
"""txfilter.dll and the Windows hosts, run under Wine and held to the Linux
build: the same calls for every text in every file type, the same
attachment bytes, the same output of the small C host.

    windows_test.py GROUP...   (Prefix, Exports, Dll, Trace, Attachment,
                                MinimalHost, Package: the test classes)

The environment names the builds: TXF_SOURCE_DIR, TXF_WIN_BUILD_DIR (this
build), TXF_LINUX_BUILD_DIR (the Linux build, whose trace_host, txview and
minimal_host are the reference), WINEPREFIX (the Wine prefix, made by the
Prefix group), OBJDUMP and NM (the cross tools). Each group makes one Wine
process for all of its texts.
"""

import filecmp
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.environ.get("TXF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
WIN_BUILD = os.environ.get("TXF_WIN_BUILD_DIR", os.path.join(SOURCE, "build-win"))
LINUX_BUILD = os.environ.get("TXF_LINUX_BUILD_DIR", os.path.join(SOURCE, "build"))
WIN_BIN = os.path.join(WIN_BUILD, "bin")
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")
NM = os.environ.get("NM", "i686-w64-mingw32-nm")

# The file types the filter declares, in the order of its table.
FILE_TYPES = [4000, 4004, 4002, 4005, 4007, 4008, 4003, 4013, 4009, 4014, 4010, 4011, 4012, 1118, 1119, 1132]
# The DLLs every Windows has; the filter needs no other.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# The only functions of the Windows API the filter's own code calls.
GLOBAL_MEMORY = {"GlobalAlloc", "GlobalReAlloc", "GlobalLock", "GlobalUnlock", "GlobalFree"}


def texts():
    """Every fixture, example and fuzz seed, as paths from the source root."""
    found = []
    for pattern in ("tests/fixtures/*", "examples/*", "fuzz/corpus/*/*"):
        for path in sorted(glob.glob(os.path.join(SOURCE, pattern))):
            name = os.path.basename(path)
            if os.path.isfile(path) and not name.endswith((".py", ".sh", ".c", ".cpp")) and name != "CMakeLists.txt":
                found.append(os.path.relpath(path, SOURCE))
    return found


def wine(program, *args, cwd=SOURCE):
    """Runs a program of this build under Wine, without a display."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.setdefault("WINEDEBUG", "-all")
    return subprocess.run(["wine", os.path.join(WIN_BIN, program), *args], cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def linux(program, *args, cwd=SOURCE):
    path = os.path.join(LINUX_BUILD, "bin", program)
    if not os.path.exists(path):
        raise unittest.SkipTest(f"{path} is missing: the Linux build comes first (./build.sh build)")
    return subprocess.run([path, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def linux_library():
    return os.path.join(LINUX_BUILD, "lib", "libtxfilter.so.0")


def type_args():
    return [arg for t in FILE_TYPES for arg in ("--type", str(t))]


def sections(output):
    """A batch of traces split at its "== FILE type ID" lines."""
    found = {}
    for part in re.split(rb"^== ", output, flags=re.M)[1:]:
        heading, _, body = part.partition(b"\n")
        found[heading.decode()] = body
    return found


def first_difference(a, b):
    a_lines, b_lines = a.split(b"\n"), b.split(b"\n")
    for i, (x, y) in enumerate(zip(a_lines, b_lines)):
        if x != y:
            return f"line {i + 1}: {x!r} != {y!r}"
    return f"{len(a_lines)} lines against {len(b_lines)}"


class PrefixTest(unittest.TestCase):
    """Wine's prefix in the build folder, made once before the other groups."""

    def test_prefix_starts(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.setdefault("WINEDEBUG", "-all")
        run = subprocess.run(["wineboot", "--init"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertTrue(os.path.isdir(os.path.join(os.environ["WINEPREFIX"], "drive_c")))


class ExportsTest(unittest.TestCase):
    """What the DLL exports and imports, and its import library."""

    @staticmethod
    def dump(path):
        return subprocess.run([OBJDUMP, "-p", path], check=True, stdout=subprocess.PIPE).stdout.decode()

    @staticmethod
    def imported_dlls(dump):
        return {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}

    def test_exports_are_the_entry_points_by_plain_name(self):
        dump = self.dump(os.path.join(WIN_BIN, "txfilter.dll"))
        table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        names = sorted(re.findall(r"\]\s+(\S+)", table))
        with open(os.path.join(SOURCE, "tests", "exported_symbols.txt")) as f:
            expected = sorted(f.read().split())
        self.assertEqual(names, expected)
        with open(os.path.join(SOURCE, "entry", "txfilter.def")) as f:
            listed = sorted(re.findall(r"^  (\w+)$", f.read(), flags=re.M))
        self.assertEqual(listed, expected)

    def test_programs_need_only_system_dlls(self):
        self.assertEqual(self.imported_dlls(self.dump(os.path.join(WIN_BIN, "txfilter.dll"))), SYSTEM_DLLS)
        for program in ("minimal_host.exe", "trace_host.exe", "dll_test.exe", "memory_hook_test.exe"):
            with self.subTest(program):
                dlls = self.imported_dlls(self.dump(os.path.join(WIN_BIN, program)))
                self.assertLessEqual(dlls, SYSTEM_DLLS | {"txfilter.dll"})

    def test_the_filter_calls_only_global_memory(self):
        out = subprocess.run([NM, "--undefined-only", os.path.join(WIN_BUILD, "lib", "libtxfilter_static.a")],
                             check=True, stdout=subprocess.PIPE).stdout.decode()
        called = {m for m in re.findall(r"__imp__(\w+)@\d+", out)}
        self.assertEqual(called, GLOBAL_MEMORY)

    def test_import_library_names_the_stdcall_symbols(self):
        out = subprocess.run([NM, os.path.join(WIN_BUILD, "lib", "libtxfilter.dll.a")], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        symbols = set(re.findall(r" T _(\w+@\d+)$", out, flags=re.M))
        with open(os.path.join(SOURCE, "tests", "exported_symbols.txt")) as f:
            expected = f.read().split()
        self.assertEqual(sorted(s.split("@")[0] for s in symbols), sorted(expected))
        # Words of each entry point's arguments, as txfilter.h declares them.
        self.assertIn("VwGetRtns@8", symbols)
        self.assertIn("VwAllocProc@0", symbols)
        self.assertIn("VwDoSpecial@28", symbols)
        self.assertIn("DllMain@12", symbols)


class DllTest(unittest.TestCase):
    """dll_test.exe: conventions, routine slots, every routine, the fault loop."""

    def test_dll_under_wine(self):
        run = wine("dll_test.exe", "examples/report.eml", "examples/sunset.001", "examples/modern.eml",
                   "tests/fixtures/multipart.eml", "tests/fixtures/xx_block.txt", "tests/fixtures/table_block.txt")
        out = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode(errors="replace"))
        self.assertRegex(out, r"(?m)^\d+ passed, 0 failed\s*$")

    def test_memory_hook_over_global_memory(self):
        run = wine("memory_hook_test.exe")
        out = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode(errors="replace"))
        self.assertRegex(out, r"(?m)^\d+ passed, 0 failed\s*$")


class TraceTest(unittest.TestCase):
    """Every text in every file type: the DLL's calls are the Linux library's."""

    def test_every_text_in_every_type_traces_the_same(self):
        files = texts()
        self.assertGreater(len(files), 40)
        ref = linux("trace_host", "--library", linux_library(), "--codes", *type_args(), *files)
        self.assertEqual(ref.returncode, 0, ref.stderr.decode(errors="replace"))
        run = wine("trace_host.exe", "--codes", *type_args(), *files)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        want, got = sections(ref.stdout), sections(run.stdout)
        self.assertEqual(len(want), len(files) * len(FILE_TYPES))
        self.assertEqual(sorted(got), sorted(want))
        differ = [f"{k}: {first_difference(got[k], want[k])}" for k in want if got[k] != want[k]]
        self.assertEqual(differ, [])
        self.assertEqual(run.stdout, ref.stdout)

    def test_trace_host_prints_what_txview_trace_prints(self):
        files = texts()
        ref = linux("trace_host", "--library", linux_library(), *files)
        self.assertEqual(ref.returncode, 0, ref.stderr.decode(errors="replace"))
        got = sections(ref.stdout)
        compared = 0
        for path in files:
            with self.subTest(path):
                txview = linux("txview", "trace", path).stdout
                if txview.startswith(b"# message"):
                    continue  # txview reads a mailbox message by message
                self.assertEqual(got[f"{path} type 4005"], txview)
                compared += 1
        self.assertGreater(compared, 30)

    def test_windows_trace_is_txview_trace_where_no_set_is_converted(self):
        # Characters beyond ASCII are shown by the platform's conversion of
        # the text's set (iconv, Windows' code pages), except UTF-16.
        plain = []
        for path in texts():
            with open(os.path.join(SOURCE, path), "rb") as f:
                data = f.read()
            if data.startswith(b"\xff\xfe") or all(b < 0x80 for b in data):
                plain.append(path)
        self.assertGreater(len(plain), 10)
        run = wine("trace_host.exe", *plain)
        got = sections(run.stdout)
        for path in plain:
            with self.subTest(path):
                txview = linux("txview", "trace", path).stdout
                if not txview.startswith(b"# message"):
                    self.assertEqual(got[f"{path} type 4005"], txview)


class AttachmentTest(unittest.TestCase):
    """The bytes read through the DLL's attachment streams."""

    def test_every_object_decodes_to_the_same_bytes(self):
        files = texts()
        with tempfile.TemporaryDirectory() as linux_dir, tempfile.TemporaryDirectory() as win_dir:
            ref = linux("trace_host", "--library", linux_library(), *type_args(), "--extract", linux_dir, *files)
            self.assertEqual(ref.returncode, 0, ref.stderr.decode(errors="replace"))
            run = wine("trace_host.exe", *type_args(), "--extract", win_dir, *files)
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
            names = sorted(os.listdir(linux_dir))
            self.assertGreater(len(names), 100)
            self.assertEqual(sorted(os.listdir(win_dir)), names)
            match, mismatch, errors = filecmp.cmpfiles(linux_dir, win_dir, names, shallow=False)
            self.assertEqual((mismatch, errors), ([], []))
            self.assertGreater(sum(os.path.getsize(os.path.join(win_dir, n)) for n in names), 100000)


class MinimalHostTest(unittest.TestCase):
    """examples/minimal_host.c built for Windows: its text and its attachment."""

    def test_minimal_host_shows_and_writes_as_on_linux(self):
        for text in ("examples/modern.eml", "examples/sunset.001"):
            with self.subTest(text), tempfile.TemporaryDirectory() as tmp:
                ref_out, win_out = os.path.join(tmp, "linux.bin"), os.path.join(tmp, "win.bin")
                ref = linux("minimal_host", text, ref_out)
                run = wine("minimal_host.exe", text, win_out)
                self.assertEqual((run.returncode, ref.returncode), (0, 0), run.stderr.decode(errors="replace"))
                # Windows' C runtime ends the text's lines with CR LF.
                self.assertEqual(run.stdout.replace(b"\r\n", b"\n"), ref.stdout)
                with open(ref_out, "rb") as a, open(win_out, "rb") as b:
                    self.assertEqual(b.read(), a.read())


class PackageTest(unittest.TestCase):
    """The zip for Windows host writers: what it holds, a host built from it
    alone, and the same bytes from a second build of the same source."""

    @staticmethod
    def make_zip(build):
        run = subprocess.run([sys.executable, os.path.join(SOURCE, "packaging", "make-windows-zip"), build],
                             check=True, stdout=subprocess.PIPE,
                             env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4"))
        return run.stdout.decode().strip()

    def test_zip(self):
        first = self.make_zip(os.path.join(WIN_BUILD, "package-test"))
        with zipfile.ZipFile(first) as z:
            names = z.namelist()
            top = names[0].split("/")[0]
            self.assertRegex(top, r"^txfilter-\d+\.\d+\.\d+-win32$")
            self.assertEqual(names, sorted(names))
            self.assertEqual([n.split("/", 1)[1] for n in names], [
                "LICENSE.txt", "README.txt", "bin/trace_host.exe", "bin/txfilter.dll", "examples/minimal_host.c",
                "examples/minimal_host.exe", "include/txfilter.h", "lib/libtxfilter.dll.a", "lib/txfilter.def"])
            self.assertEqual(len({i.date_time for i in z.infolist()}), 1)
            with tempfile.TemporaryDirectory() as tmp:
                z.extractall(tmp)
                kit = os.path.join(tmp, top)
                # A host built from the zip alone, as its README says.
                host = os.path.join(kit, "bin", "host.exe")
                subprocess.run(["i686-w64-mingw32-gcc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I",
                                os.path.join(kit, "include"), os.path.join(kit, "examples", "minimal_host.c"),
                                os.path.join(kit, "lib", "libtxfilter.dll.a"), "-o", host], check=True)
                env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
                run = subprocess.run(["wine", host, os.path.join(SOURCE, "examples", "report.eml")], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
                ref = linux("minimal_host", "examples/report.eml")
                self.assertEqual(run.stdout.replace(b"\r\n", b"\n"), ref.stdout)
        again = self.make_zip(os.path.join(WIN_BUILD, "package-test-again"))
        with open(first, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    groups = sys.argv[1:]
    suite = unittest.TestSuite()
    for group in groups:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group + "Test"]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
