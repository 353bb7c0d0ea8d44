#!/usr/bin/env python3
"""The host writer's kit as a host writer meets it.

    MinimalHostTest  examples/minimal_host.c, as built in the build tree, on
                     the samples: its text, its attachment, its failures
    InstallTest      `cmake --install` into a scratch prefix: what lands
                     where, txview from the installed tree once it has moved,
                     a host built with pkg-config and one with find_package
    PackageTest      the Debian packages of packaging/make-debs unpacked
                     into a scratch root: their fields, their files, txview
                     from there, a host built with pkg-config against them;
                     and the same packages, byte for byte, from a second
                     build folder

The environment names the build: TXF_SOURCE_DIR, TXF_BUILD_DIR, TXVIEW,
MINIMAL_HOST, TXF_LIBDIR (the library folder under the prefix) and
TXF_PACKAGE_BUILD_DIR (where PackageTest builds the packages).

    python3 tests/install_test.py [Class]
"""

import binascii
import email
import email.policy
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.environ.get("TXF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..")))
BUILD = os.environ.get("TXF_BUILD_DIR", os.path.join(ROOT, "build"))
TXVIEW = os.environ.get("TXVIEW", os.path.join(BUILD, "bin", "txview"))
MINIMAL_HOST = os.environ.get("MINIMAL_HOST", os.path.join(BUILD, "bin", "minimal_host"))
LIBDIR = os.environ.get("TXF_LIBDIR", "lib")
PACKAGE_BUILD = os.environ.get("TXF_PACKAGE_BUILD_DIR", os.path.join(BUILD, "package-test"))
TOOLCHAIN = os.path.join(ROOT, "cmake", "i386-linux-gnu.cmake")
HOST_SOURCE = os.path.join(ROOT, "examples", "minimal_host.c")
# A build stamp with a one-digit day, which the library pads with a blank.
EPOCH, STAMP = "1699150000", "Nov  5 2023 02:06:40"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def example(name):
    return os.path.join(ROOT, "examples", name)


VERSION = re.search(r"project\(txfilter VERSION (\S+)", read(os.path.join(ROOT, "CMakeLists.txt"))).group(1)


def clean_env(**extra):
    """The environment without anything that points into the build tree."""
    env = {k: v for k, v in os.environ.items() if k not in ("TXF_LIBRARY", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    env.update(extra)
    return env


def run(args, env=None, cwd=None, check=True):
    r = subprocess.run(args, capture_output=True, env=env or clean_env(), cwd=cwd)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited with {r.returncode}:\n{r.stderr.decode(errors='replace')}")
    return r


def uu_attachment(path):
    """The bytes of the first uuencoded block of a file, by binascii."""
    lines = read(path, "rb").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(b"begin "))
    data = b""
    for line in lines[start + 1:]:
        if line.strip() in (b"", b"`", b"end"):
            break
        data += binascii.a2b_uu(line)
    return data


def mime_attachment(path):
    message = email.message_from_bytes(read(path, "rb"), policy=email.policy.default)
    return next(message.iter_attachments()).get_content()


def expected_utf16_text(path):
    """What minimal_host shows of a UTF-16 text: its lines, with each
    character outside the BMP as the two '?' of its surrogates."""
    text = read(path, "rb").decode("utf-16").replace("\r\n", "\n")
    return "".join("??" if ord(c) > 0xFFFF else c for c in text)


class HostChecks:
    """Checks of a built minimal_host, shared by the build tree, the
    installed tree and the unpacked packages."""

    def check_host(self, host, env=None):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "first")
            r = run([host, example("report.eml"), out], env=env)
            text = r.stdout.decode("utf-8")
            self.assertEqual(text.count("From: Marta Lindqvist <marta.lindqvist@northwind-tools.example>\n"), 1)
            self.assertIn("café in the north office came in under its budget of ?12,400.\n", text)
            self.assertTrue(text.endswith("\n[attachment 1] q3-figures.csv.gz\n"), text[-200:])
            self.assertNotIn("begin 644", text)
            self.assertEqual(read(out, "rb"), uu_attachment(example("report.eml")))
            self.assertEqual(r.stderr.decode(), f"wrote {out} (238 bytes)\n")


class MinimalHostTest(unittest.TestCase, HostChecks):
    def test_reads_a_mail_and_extracts_its_attachment(self):
        self.check_host(MINIMAL_HOST)

    def test_samples(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "chart.png")
            text = run([MINIMAL_HOST, example("chart.eml"), out]).stdout.decode()
            self.assertIn("\n[attachment 1] chart.png\n", text)
            self.assertEqual(read(out, "rb"), mime_attachment(example("chart.eml")))
            utf16 = run([MINIMAL_HOST, example("greetings-utf16.txt")]).stdout.decode()
            self.assertEqual(utf16, expected_utf16_text(example("greetings-utf16.txt")))
            hostile = os.path.join(tmp, "hostile.txt")
            with open(hostile, "wb") as f:
                f.write(b"red \x1b[31malert\x07 \x9b2J end\n")
            self.assertEqual(run([MINIMAL_HOST, hostile]).stdout, b"red ?[31malert? ?2J end\n")

    def test_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ("no attachment", [example("shift-jis.txt"), os.path.join(tmp, "x")], 1, "no attachment"),
                ("folder for OUT", [example("chart.eml"), tmp], 1, "cannot write " + tmp),
                ("missing file", [os.path.join(tmp, "missing")], 2, "No such file"),
                ("no file", [], 2, "usage:"),
            ]
            for name, args, status, says in cases:
                with self.subTest(name):
                    r = run([MINIMAL_HOST] + args, check=False)
                    self.assertEqual(r.returncode, status)
                    self.assertIn(says, r.stderr.decode())


class InstalledTree(HostChecks):
    """Checks of installed files, from `cmake --install` or from the
    packages: the library's links, txview, a host built with pkg-config."""

    def check_txview(self, txview, library_dir, stamp=None):
        env = clean_env()
        version = run([txview, "--version"], env=env).stdout.decode()
        self.assertRegex(version, r"^txview %s( \(git [0-9a-f]+\))?\n" % re.escape(VERSION))
        loaded = re.search(r"^filter library (\S+), built (.*)$", version, re.M)
        self.assertIsNotNone(loaded, version)
        self.assertEqual(loaded.group(1), os.path.join(library_dir, "libtxfilter.so." + VERSION))
        if stamp is not None:
            self.assertEqual(loaded.group(2), stamp)
        for args in (["examples/report.eml"], ["list", "--json", "examples/sunset.001"]):
            self.assertEqual(run([txview] + args, env=env, cwd=ROOT).stdout, run([TXVIEW] + args, cwd=ROOT).stdout)

    def check_library_links(self, library_dir):
        real = "libtxfilter.so." + VERSION
        self.assertEqual(os.readlink(os.path.join(library_dir, "libtxfilter.so.0")), real)
        self.assertEqual(os.readlink(os.path.join(library_dir, "libtxfilter.so")), "libtxfilter.so.0")
        dynamic = run(["readelf", "-d", os.path.join(library_dir, real)]).stdout.decode()
        self.assertIn("Library soname: [libtxfilter.so.0]", dynamic)

    def check_pkg_config_host(self, pc_dir, library_dir, sysroot=None):
        env = clean_env(PKG_CONFIG_PATH=pc_dir, PKG_CONFIG_LIBDIR=pc_dir)
        if sysroot is not None:
            env["PKG_CONFIG_SYSROOT_DIR"] = sysroot
        self.assertEqual(run(["pkg-config", "--modversion", "txfilter"], env=env).stdout.decode().strip(), VERSION)
        flags = run(["pkg-config", "--cflags", "--libs", "txfilter"], env=env).stdout.decode().split()
        with tempfile.TemporaryDirectory() as tmp:
            host = os.path.join(tmp, "host")
            run(["gcc", "-m32", "-std=c11", "-Wall", "-Wextra", "-Werror", HOST_SOURCE, "-o", host] + flags)
            self.check_host(host, env=clean_env(LD_LIBRARY_PATH=library_dir))


class InstallTest(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="txfilter-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_files(self):
        files = {os.path.relpath(os.path.join(d, f), self.prefix) for d, _, names in os.walk(self.prefix) for f in names}
        cmake_dir = f"{LIBDIR}/cmake/txfilter/"
        expected = {
            f"{LIBDIR}/libtxfilter.so.{VERSION}", f"{LIBDIR}/libtxfilter.so.0", f"{LIBDIR}/libtxfilter.so",
            "include/txfilter.h", f"{LIBDIR}/pkgconfig/txfilter.pc",
            cmake_dir + "txfilterConfig.cmake", cmake_dir + "txfilterConfigVersion.cmake",
            cmake_dir + "txfilterTargets.cmake", "bin/txview", "share/man/man1/txview.1",
            "share/bash-completion/completions/txview", "share/doc/libtxfilter0/copyright",
            "share/doc/libtxfilter-dev/copyright", "share/doc/txview/copyright",
        }
        self.assertEqual(expected - files, set())
        self.check_library_links(os.path.join(self.prefix, LIBDIR))
        pc = read(os.path.join(self.prefix, LIBDIR, "pkgconfig", "txfilter.pc"))
        self.assertIn(f"prefix={self.prefix}\n", pc)
        self.assertIn("License: MIT\n", pc)

    def test_hosts_build_with_pkg_config_and_find_package(self):
        self.check_pkg_config_host(os.path.join(self.prefix, LIBDIR, "pkgconfig"), os.path.join(self.prefix, LIBDIR))
        project = os.path.join(self.tmp, "project")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(host C)\nfind_package(txfilter 0.2 REQUIRED)\n"
                    f"add_executable(host {HOST_SOURCE})\n"
                    "target_compile_options(host PRIVATE -std=c11 -Wall -Wextra -Werror)\n"
                    "target_link_libraries(host PRIVATE txfilter::txfilter)\n")
        build = os.path.join(self.tmp, "project-build")
        run(["cmake", "-S", project, "-B", build, "--toolchain", TOOLCHAIN, f"-DCMAKE_PREFIX_PATH={self.prefix}"])
        run(["cmake", "--build", build])
        self.check_host(os.path.join(build, "host"))
        # A 64-bit project does not take the 32-bit library.
        build64 = os.path.join(self.tmp, "project-build-64")
        r = run(["cmake", "-S", project, "-B", build64, f"-DCMAKE_PREFIX_PATH={self.prefix}"], check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("(32bit)", r.stderr.decode())

    def test_txview_from_the_tree_moved_elsewhere(self):
        moved = os.path.join(self.tmp, "moved")
        shutil.copytree(self.prefix, moved, symlinks=True)
        self.check_txview(os.path.join(moved, "bin", "txview"), os.path.join(moved, LIBDIR))


def make_debs(build_dir):
    """The packages packaging/make-debs makes in build_dir, by name."""
    run([os.path.join(ROOT, "packaging", "make-debs"), build_dir],
        env=clean_env(SOURCE_DATE_EPOCH=EPOCH, CMAKE_BUILD_PARALLEL_LEVEL="4"))
    return {os.path.basename(p).split("_")[0]: p for p in glob.glob(os.path.join(build_dir, "debs", "*.deb"))}


class PackageTest(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.debs = make_debs(PACKAGE_BUILD)
        cls.root = tempfile.mkdtemp(prefix="txfilter-debs-")
        for deb in cls.debs.values():
            run(["dpkg", "-x", deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def fields(self, package):
        out = run(["dpkg-deb", "-f", self.debs[package]]).stdout.decode()
        return dict(re.findall(r"^(\S+): (.*(?:\n .*)*)", out, re.M))

    def contents(self, package):
        out = run(["dpkg-deb", "-c", self.debs[package]]).stdout.decode()
        return {re.split(r"\s+", line, maxsplit=5)[5].split(" -> ")[0].lstrip(".") for line in out.splitlines()}

    def test_fields_and_files(self):
        self.assertEqual(set(self.debs), {"libtxfilter0", "libtxfilter-dev", "txview"})
        lib = "/usr/lib/i386-linux-gnu/"
        files = {
            "libtxfilter0": {lib + "libtxfilter.so.0", lib + f"libtxfilter.so.{VERSION}",
                             "/usr/share/doc/libtxfilter0/copyright"},
            "libtxfilter-dev": {lib + "libtxfilter.so", "/usr/include/txfilter.h", lib + "pkgconfig/txfilter.pc",
                                lib + "cmake/txfilter/txfilterConfig.cmake", "/usr/share/doc/libtxfilter-dev/copyright"},
            "txview": {"/usr/bin/txview", "/usr/share/man/man1/txview.1",
                       "/usr/share/bash-completion/completions/txview", "/usr/share/doc/txview/copyright"},
        }
        exact = f"libtxfilter0 (= {VERSION}-1)"
        for package, wanted in files.items():
            with self.subTest(package):
                fields = self.fields(package)
                self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                                 (package, VERSION + "-1", "i386"))
                self.assertIn("MIT licence", fields["Description"])
                # Only packages an i386 system has: not the 32-bit libraries of an amd64 one.
                self.assertNotRegex(fields.get("Depends", ""), r"lib32|-i386|:amd64")
                if package != "libtxfilter0":
                    self.assertIn(exact, fields["Depends"])
                self.assertEqual(wanted - self.contents(package), set())
        self.assertEqual(read(os.path.join(self.root, "usr/share/doc/txview/copyright")),
                         read(os.path.join(ROOT, "LICENSE")))

    def test_the_same_source_makes_the_same_packages(self):
        again = make_debs(PACKAGE_BUILD + "-again")
        self.assertEqual(set(again), set(self.debs))
        for package, path in again.items():
            with self.subTest(package):
                self.assertEqual(read(path, "rb"), read(self.debs[package], "rb"))

    def test_txview_and_a_host_from_the_packages(self):
        library_dir = os.path.join(self.root, "usr/lib/i386-linux-gnu")
        self.check_library_links(library_dir)
        self.check_txview(os.path.join(self.root, "usr/bin/txview"), library_dir, stamp=STAMP)
        pc = read(os.path.join(library_dir, "pkgconfig", "txfilter.pc"))
        self.assertIn("prefix=/usr\n", pc)
        self.check_pkg_config_host(os.path.join(library_dir, "pkgconfig"), library_dir, sysroot=self.root)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=1)
