#!/usr/bin/env python3
"""The host writer's kit as a host writer meets it.

    MinimalHostTest  examples/minimal_host.c, as built in the build tree, on
                     the samples: its text, its attachment, its failures
    InstallTest      `cmake --install` into a scratch prefix: what lands
                     where, txview from the installed tree once it has moved,
                     a host built with pkg-config and one with find_package
    PackageTest      the Debian packages of packaging/make-debs, built twice
                     at once (this source into the build tree, the same
                     source at another path elsewhere) and compared byte for
                     byte; their fields, files, changelogs, symbols file,
                     debug packages and hardening; lintian's verdict (when
                     it is installed); txview from them, unpacked into a
                     scratch root, a host built with pkg-config there, and
                     the Python package from there over that txview

The environment names the build: TXF_SOURCE_DIR, TXF_BUILD_DIR, TXVIEW,
MINIMAL_HOST, TXF_LIBDIR (the library folder under the prefix) and
TXF_PACKAGE_BUILD_DIR (where PackageTest builds the packages).

    python3 tests/install_test.py [Class]
"""

import binascii
import concurrent.futures
import email
import email.policy
import glob
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.environ.get("TXF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..")))
BUILD = os.environ.get("TXF_BUILD_DIR", os.path.join(ROOT, "build"))
TXVIEW = os.environ.get("TXVIEW", os.path.join(BUILD, "bin", "txview"))
MINIMAL_HOST = os.environ.get("MINIMAL_HOST", os.path.join(BUILD, "bin", "minimal_host"))
LIBDIR = os.environ.get("TXF_LIBDIR", "lib")
PACKAGE_BUILD = os.environ.get("TXF_PACKAGE_BUILD_DIR", os.path.join(BUILD, "package-test"))
TOOLCHAIN = os.path.join(ROOT, "cmake", "i386-linux-gnu.cmake")
HOST_SOURCE = os.path.join(ROOT, "examples", "minimal_host.c")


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
            "lib/python3/dist-packages/txview/__init__.py", "share/doc/python3-txview/copyright",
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

    def test_a_pkg_config_host_with_the_tree_as_its_run_path(self):
        """As docs/HOSTS.md has it: without LD_LIBRARY_PATH."""
        env = clean_env(PKG_CONFIG_PATH=os.path.join(self.prefix, LIBDIR, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "txfilter"], env=env).stdout.decode().split()
        libdir = run(["pkg-config", "--variable=libdir", "txfilter"], env=env).stdout.decode().strip()
        self.assertEqual(libdir, os.path.join(self.prefix, LIBDIR))
        host = os.path.join(self.tmp, "host-with-run-path")
        run(["gcc", "-m32", "-std=c11", HOST_SOURCE] + flags + ["-Wl,-rpath," + libdir, "-o", host])
        self.check_host(host)

    def test_txview_from_the_tree_moved_elsewhere(self):
        moved = os.path.join(self.tmp, "moved")
        shutil.copytree(self.prefix, moved, symlinks=True)
        self.check_txview(os.path.join(moved, "bin", "txview"), os.path.join(moved, LIBDIR))


def source_elsewhere(dest):
    """The source as it is now, at another path: a clone of the repository at
    the same commit (where the source is a checkout) with the files of the
    working tree, tracked or new, on top."""
    if not os.path.exists(os.path.join(ROOT, ".git")):
        shutil.copytree(ROOT, dest, symlinks=True, ignore=lambda folder, names: [
            n for n in names if folder == ROOT and n.startswith("build") and os.path.isdir(os.path.join(folder, n))])
        return
    run(["git", "clone", "-q", "--shared", "--no-checkout", ROOT, dest])
    listed = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"]).stdout
    for name in filter(None, os.fsdecode(listed).split("\0")):
        path = os.path.join(ROOT, name)
        if os.path.lexists(path):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(dest, name), follow_symlinks=False)


def make_debs(source, build_dir):
    """packaging/make-debs of source into build_dir, as ./build.sh package
    runs it (SOURCE_DATE_EPOCH unset): the packages by name, and what the
    build printed."""
    env = {k: v for k, v in clean_env(CMAKE_BUILD_PARALLEL_LEVEL="4").items() if k != "SOURCE_DATE_EPOCH"}
    r = run([os.path.join(source, "packaging", "make-debs"), build_dir], env=env)
    debs = {os.path.basename(p).split("_")[0]: p for p in glob.glob(os.path.join(build_dir, "debs", "*.deb"))}
    return debs, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def source_epoch():
    """The moment the packages carry: the last commit's, else the release's."""
    if os.path.exists(os.path.join(ROOT, ".git")):
        return int(run(["git", "-C", ROOT, "log", "-1", "--format=%ct"]).stdout)
    return int(re.search(r"set\(TXF_RELEASE_EPOCH (\d+)\)", read(os.path.join(ROOT, "CMakeLists.txt"))).group(1))


def build_stamp(epoch):
    """The build stamp the library answers for a moment: "Nov  5 2023 02:06:40"."""
    t = time.gmtime(epoch)
    month = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()[t.tm_mon - 1]
    return f"{month} {t.tm_mday:2d} {t.tm_year} {t.tm_hour:02d}:{t.tm_min:02d}:{t.tm_sec:02d}"


def news_versions():
    """(version, day) of each heading of NEWS.md, the newest first."""
    return re.findall(r"^## (\S+) \((\d{4}-\d\d-\d\d)\)$", read(os.path.join(ROOT, "NEWS.md")), re.M)


def version_key(version):
    return tuple(int(n) for n in version.split("."))


def python_modules():
    """The modules of the Python package (python/txview), relative to python/."""
    top = os.path.join(ROOT, "python")
    return {os.path.relpath(os.path.join(d, f), top) for d, _, names in os.walk(os.path.join(top, "txview"))
            for f in names if f.endswith(".py")}


class PackageTest(unittest.TestCase, InstalledTree):
    LIB = "/usr/lib/i386-linux-gnu/"
    PY = "/usr/lib/python3/dist-packages/"
    MAIN = ("libtxfilter0", "libtxfilter-dev", "txview", "python3-txview")

    @classmethod
    def setUpClass(cls):
        # The two builds at once: this source in the build tree, and the same
        # source at another path into a folder outside it.
        cls.tmp = tempfile.mkdtemp(prefix="txfilter-debs-")
        elsewhere = os.path.join(cls.tmp, "elsewhere", "txfilter")
        source_elsewhere(elsewhere)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            there = pool.submit(make_debs, elsewhere, os.path.join(cls.tmp, "elsewhere-build"))
            cls.debs, cls.build_output = make_debs(ROOT, PACKAGE_BUILD)
            cls.lintian = None
            if shutil.which("lintian") is not None:  # while the other build runs
                cls.lintian = run(["lintian", "--pedantic", "--display-info"] + sorted(cls.debs.values()),
                                  check=False).stdout.decode()
            cls.debs_elsewhere, _ = there.result()
        cls.root = os.path.join(cls.tmp, "root")
        for deb in cls.debs.values():
            run(["dpkg", "-x", deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def fields(self, package):
        out = run(["dpkg-deb", "-f", self.debs[package]]).stdout.decode()
        return dict(re.findall(r"^(\S+): (.*(?:\n .*)*)", out, re.M))

    def members(self, package):
        """The files of a package, by path, as tar members."""
        data = run(["dpkg-deb", "--fsys-tarfile", self.debs[package]]).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            return {m.name.lstrip("."): m for m in tar.getmembers()}

    def control_file(self, package, name):
        r = run(["dpkg-deb", "--info", self.debs[package], name], check=False)
        return r.stdout.decode() if r.returncode == 0 else None

    def test_fields_and_files(self):
        self.assertEqual(set(self.debs), set(self.MAIN) | {"libtxfilter0-dbgsym", "txview-dbgsym"})
        lib, doc = self.LIB, "/usr/share/doc/"
        examples = {doc + "txview/examples/" + name for name in
                    ("modern.eml", "newsletter.eml", "report.eml", "chart.eml", "shift-jis.txt", "greetings-utf16.txt",
                     "sunset.001", "sunset.002", "sunset.003")}
        files = {
            "libtxfilter0": {lib + "libtxfilter.so.0", lib + f"libtxfilter.so.{VERSION}"},
            "libtxfilter-dev": {lib + "libtxfilter.so", "/usr/include/txfilter.h", lib + "pkgconfig/txfilter.pc",
                                lib + "cmake/txfilter/txfilterConfig.cmake",
                                doc + "libtxfilter-dev/examples/minimal_host.c"},
            "txview": {"/usr/bin/txview", "/usr/share/man/man1/txview.1.gz",
                       "/usr/share/bash-completion/completions/txview"} | examples,
            "python3-txview": {doc + "python3-txview/README.md"},
        }
        exact = {"libtxfilter-dev": "libtxfilter0", "txview": "libtxfilter0", "python3-txview": "txview"}
        first_release = len(news_versions()) == 1
        for package, wanted in files.items():
            with self.subTest(package):
                fields = self.fields(package)
                arch = "all" if package == "python3-txview" else "i386"
                self.assertEqual((fields["Package"], fields["Source"], fields["Version"], fields["Architecture"]),
                                 (package, "txfilter", VERSION + "-1", arch))
                self.assertIn("MIT licence", fields["Description"])
                # Only packages an i386 system has: not the 32-bit libraries of an amd64 one.
                self.assertNotRegex(fields["Depends"], r"lib32|-i386|:amd64")
                if package in exact:
                    self.assertIn(f"{exact[package]} (= {VERSION}-1)", fields["Depends"])
                if package in ("libtxfilter0", "txview"):  # the C library, by dpkg-shlibdeps
                    self.assertIn("libc6 (>= ", fields["Depends"])
                members = self.members(package)
                wanted = wanted | {doc + package + "/" + name for name in
                                   ("copyright", "changelog.gz", "changelog.Debian.gz")}
                if first_release:
                    wanted.add("/usr/share/lintian/overrides/" + package)
                self.assertEqual(wanted - set(members), set())
                self.assertNotIn(doc + package + "/NEWS.md", members)
                # Every time stamp is the moment of the source; the owner is root.
                self.assertEqual({(m.mtime, m.uname, m.gname) for m in members.values()},
                                 {(source_epoch(), "root", "root")})
                # No maintainer script (ldconfig runs by the trigger) but
                # the Python package's (test_python_package).
                if package != "python3-txview":
                    self.assertEqual([self.control_file(package, s) for s in ("postinst", "prerm", "postrm")],
                                     [None] * 3)
        self.assertEqual(read(os.path.join(self.root, "usr/share/doc/txview/copyright")),
                         read(os.path.join(ROOT, "LICENSE")))

    def test_debug_symbols_in_dbgsym_packages(self):
        """Each program and library is stripped; its debug information is in
        NAME-dbgsym under its build ID, which the file's debug link names."""
        for package, path in (("libtxfilter0", self.LIB + f"libtxfilter.so.{VERSION}"), ("txview", "/usr/bin/txview")):
            with self.subTest(package):
                binary = os.path.join(self.root, path.lstrip("/"))
                sections = run(["readelf", "-SW", binary]).stdout.decode()
                self.assertNotRegex(sections, r"\.debug_|\.symtab")
                build_id = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", binary]).stdout.decode()).group(1)
                debug = f"/usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
                link = run(["readelf", "--string-dump=.gnu_debuglink", binary]).stdout.decode(errors="replace")
                self.assertIn(build_id[2:] + ".debug", link)
                dbgsym = package + "-dbgsym"
                self.assertIn(debug, self.members(dbgsym))
                fields = self.fields(dbgsym)
                self.assertEqual((fields["Section"], fields["Build-Ids"], fields["Auto-Built-Package"], fields["Depends"]),
                                 ("debug", build_id, "debug-symbols", f"{package} (= {VERSION}-1)"))
                # Multi-Arch: same goes to the debug package, foreign does not.
                self.assertEqual((self.fields(package)["Multi-Arch"], fields.get("Multi-Arch")),
                                 {"libtxfilter0": ("same", "same"), "txview": ("foreign", None)}[package])

    def test_hardening(self):
        """PIE for txview; full RELRO with BIND_NOW, the stack protector and
        _FORTIFY_SOURCE for both; and no 32-bit file offsets in txview."""
        for path in (self.LIB + f"libtxfilter.so.{VERSION}", "/usr/bin/txview"):
            with self.subTest(path):
                binary = os.path.join(self.root, path.lstrip("/"))
                dynamic = run(["readelf", "-dW", binary]).stdout.decode()
                self.assertIn("GNU_RELRO", run(["readelf", "-lW", binary]).stdout.decode())
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
                imports = set(re.findall(r" UND (\w+)", run(["readelf", "--dyn-syms", "-W", binary]).stdout.decode()))
                self.assertIn("__stack_chk_fail", imports)
                self.assertTrue({"__memcpy_chk", "__snprintf_chk"} & imports, sorted(imports))
                if path == "/usr/bin/txview":
                    self.assertIn("Position-Independent Executable", run(["readelf", "-h", binary]).stdout.decode())
                    self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")
                    self.assertEqual(imports & {"open", "stat", "fstat", "lstat", "fstatat", "readdir", "lseek",
                                                "fopen", "ftruncate", "mmap", "pread", "openat"}, set())

    def test_library_symbols_shlibs_and_trigger(self):
        """The symbols file names every exported symbol, each with a released
        version no newer than this one; hosts of an older version keep working."""
        symbols = self.control_file("libtxfilter0", "symbols")
        lines = symbols.splitlines()
        self.assertEqual(lines[0], "libtxfilter.so.0 libtxfilter0 #MINVER#")
        self.assertIn("* Build-Depends-Package: libtxfilter-dev", lines)
        entries = dict(re.findall(r"^ (\w+)@Base (\S+)$", symbols, re.M))
        with open(os.path.join(ROOT, "tests", "exported_symbols.txt")) as f:
            self.assertEqual(sorted(entries), sorted(f.read().split()))
        released = {v for v, _ in news_versions()}
        for name, version in entries.items():
            self.assertIn(version, released, name)
        newest = max(entries.values(), key=version_key)
        self.assertLessEqual(version_key(newest), version_key(VERSION))
        self.assertEqual(self.control_file("libtxfilter0", "shlibs"), f"libtxfilter 0 libtxfilter0 (>= {newest})\n")
        self.assertEqual(self.control_file("libtxfilter0", "triggers"), "activate-noawait ldconfig\n")

    def test_changelogs_and_manual_page(self):
        doc = os.path.join(self.root, "usr/share/doc/txview")
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            self.assertEqual(f.read(), read(os.path.join(ROOT, "NEWS.md")))
        with tempfile.NamedTemporaryFile("wb") as changelog:
            with gzip.open(os.path.join(doc, "changelog.Debian.gz")) as f:
                changelog.write(f.read())
            changelog.flush()
            parsed = run(["dpkg-parsechangelog", "-l", changelog.name, "--format", "rfc822", "--all", "-S",
                          "Version"]).stdout.decode().split()
            top_day = run(["dpkg-parsechangelog", "-l", changelog.name, "-S", "Timestamp"]).stdout.decode()
        self.assertEqual(parsed, [v + "-1" for v, _ in news_versions()])
        # The newest entry is dated the day of the release, as CMakeLists.txt has it.
        release = re.search(r"set\(TXF_RELEASE_EPOCH (\d+)\)", read(os.path.join(ROOT, "CMakeLists.txt"))).group(1)
        self.assertEqual(time.strftime("%Y-%m-%d", time.gmtime(int(top_day))), news_versions()[0][1])
        self.assertEqual(time.strftime("%Y-%m-%d", time.gmtime(int(release))), news_versions()[0][1])
        # The manual page is the source's, and every sample its examples name is shipped.
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/txview.1.gz"), "rt") as f:
            page = f.read()
        self.assertEqual(page, read(os.path.join(ROOT, "docs", "txview.1")))
        named = set(re.findall(r"\$ex/([\w.\\-]+)", page))
        self.assertIn("modern.eml", named)
        for name in named:
            self.assertTrue(os.path.isfile(os.path.join(doc, "examples", name.replace("\\-", "-"))), name)

    def test_the_build_prints_no_warning(self):
        self.assertNotRegex(self.build_output, r"(?i)warning")

    def test_lintian(self):
        """No error and no warning; each other tag is explained in packaging/LINTIAN.md."""
        if self.lintian is None:
            self.skipTest("lintian is not installed (./build.sh deps installs it)")
        tags = re.findall(r"^([A-Z]): (\S+): (\S+(?: [^[\n]*)?)", self.lintian, re.M)
        self.assertEqual([t for t in tags if t[0] in "EW"], [], self.lintian)
        explained = set(re.findall(r"^\| `([^`]+)` \| (\S+) \|", read(os.path.join(ROOT, "packaging", "LINTIAN.md")), re.M))
        unexplained = [t for t in tags if t[0] not in "EWN" and (t[2].strip(), t[1]) not in explained]
        self.assertEqual(unexplained, [], "tags that packaging/LINTIAN.md does not explain")

    def test_the_same_source_makes_the_same_packages(self):
        """By default, in another folder, from another path."""
        self.assertEqual(set(self.debs_elsewhere), set(self.debs))
        for package, path in self.debs_elsewhere.items():
            with self.subTest(package):
                self.assertEqual(read(path, "rb"), read(self.debs[package], "rb"))

    def test_python_package(self):
        """The modules as the source has them, no compiled one, the metadata
        as pip installs it; Debian's python3 compiles them on install and
        cleans them up on removal."""
        members = self.members("python3-txview")
        site = os.path.join(self.root, self.PY.lstrip("/"))
        info = f"txview-{VERSION}.dist-info/"
        self.assertEqual({name[len(self.PY):] for name, m in members.items() if name.startswith(self.PY) and m.isfile()},
                         python_modules() | {info + "METADATA", info + "top_level.txt"})
        self.assertEqual([name for name in members if re.search(r"__pycache__|\.py[co]$", name)], [])
        for name in python_modules():
            self.assertEqual(read(os.path.join(site, name), "rb"), read(os.path.join(ROOT, "python", name), "rb"), name)
        metadata = email.message_from_string(read(os.path.join(site, info, "METADATA")))
        self.assertEqual((metadata["Name"], metadata["Version"]), ("txview", VERSION))
        self.assertEqual(read(os.path.join(site, info, "top_level.txt")), "txview\n")
        # The Python the package asks for is the one pyproject.toml names.
        minimum = re.search(r'^requires-python = ">=([\d.]+)"$', read(os.path.join(ROOT, "python", "pyproject.toml")),
                            re.M).group(1)
        self.assertEqual(metadata["Requires-Python"], ">=" + minimum)
        fields = self.fields("python3-txview")
        self.assertEqual((fields["Depends"], fields["Recommends"], fields["Section"], fields.get("Multi-Arch")),
                         (f"txview (= {VERSION}-1), python3:any (>= {minimum}~)", "python3-distributed", "python", None))
        scripts = {s: self.control_file("python3-txview", s) for s in ("postinst", "prerm", "postrm")}
        self.assertRegex(scripts["postinst"], r"^#!/bin/sh\n(#.*\n)*set -e\n")
        self.assertIn("\tpy3compile -p python3-txview\n", scripts["postinst"])
        self.assertIn("\tpy3clean -p python3-txview\n", scripts["prerm"])
        self.assertIsNone(scripts["postrm"])

    def test_python_package_over_the_packaged_txview(self):
        """Debian's python3 imports the unpacked package, which finds the
        unpacked txview on PATH, as an installed one finds /usr/bin/txview."""
        python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
        site = os.path.join(self.root, self.PY.lstrip("/"))
        env = clean_env(PATH=os.path.join(self.root, "usr/bin") + os.pathsep + os.environ.get("PATH", ""),
                        PYTHONPATH=site, PYTHONDONTWRITEBYTECODE="1", PYTHONNOUSERSITE="1")
        env.pop("TXVIEW", None)
        code = ("import importlib.metadata, json, sys, txview, txview.dask\n"
                "chart = sys.argv[1]\n"
                "a = next(iter(txview.list_attachments(chart)))\n"
                "missing = None\n"
                "try:\n"
                "    txview.view(sys.argv[2])\n"
                "except txview.TxviewError as e:\n"
                "    missing = [e.message, e.status]\n"
                "print(json.dumps({'module': txview.__file__, 'command': txview.find_command(),\n"
                "    'version': importlib.metadata.version('txview'), 'name': a.name,\n"
                "    'distributions': importlib.metadata.packages_distributions().get('txview'),\n"
                "    'data': txview.extract_bytes(chart, a.number).hex(), 'view': txview.view(chart),\n"
                "    'missing': missing}))\n")
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, "missing.eml")
            out = json.loads(run([python, "-c", code, example("chart.eml"), missing], env=env, cwd=tmp).stdout)
            helped = run([python, "-m", "txview.dask", "--help"], env=env, cwd=tmp).stdout.decode()
        self.assertEqual(out["module"], os.path.join(site, "txview", "__init__.py"))
        self.assertEqual(out["command"], os.path.join(self.root, "usr/bin/txview"))
        self.assertEqual((out["version"], out["distributions"], out["name"]), (VERSION, ["txview"], "chart.png"))
        self.assertEqual(bytes.fromhex(out["data"]), mime_attachment(example("chart.eml")))
        self.assertEqual(out["view"], run([TXVIEW, example("chart.eml")]).stdout.decode())
        self.assertEqual(out["missing"], [missing + ": No such file or directory", 2])
        self.assertIn("--scheduler", helped)

    def test_txview_and_a_host_from_the_packages(self):
        library_dir = os.path.join(self.root, "usr/lib/i386-linux-gnu")
        self.check_library_links(library_dir)
        self.check_txview(os.path.join(self.root, "usr/bin/txview"), library_dir, stamp=build_stamp(source_epoch()))
        pc = read(os.path.join(library_dir, "pkgconfig", "txfilter.pc"))
        self.assertIn("prefix=/usr\n", pc)
        self.check_pkg_config_host(os.path.join(library_dir, "pkgconfig"), library_dir, sysroot=self.root)
        # A host linked before, against the build tree's library (its run
        # path, which LD_LIBRARY_PATH comes before), runs on the packaged one.
        self.check_host(MINIMAL_HOST, env=clean_env(LD_LIBRARY_PATH=library_dir))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=1)
