#!/usr/bin/env python3
"""build.sh's own logic, with stand-ins for apt-get and cmake on the PATH:
it waits for the package lock another apt or dpkg holds, up to its time
limit, with a line saying so; and it configures a build folder with the
toolchain file only the first time.

    python3 tests/build_script_test.py [ROOT]
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-")
                       else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# An apt-get that finds the lock held for its first LOCKED_CALLS calls, then
# exits with STATUS; every call's arguments go to the log.
FAKE_APT = """#!/bin/sh
echo "$*" >>"$LOG"
calls=$(wc -l <"$LOG")
if [ "$calls" -le "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
[ "$STATUS" -eq 0 ] || echo "E: Unable to locate package nosuchpackage" >&2
exit "$STATUS"
"""

FAKE_CMAKE = """#!/bin/sh
echo "$*" >>"$LOG"
"""


def functions(*names):
    """The shell that defines build.sh's variables up to its functions, and the functions named."""
    with open(os.path.join(ROOT, "build.sh"), encoding="utf-8") as f:
        script = f.read()
    start = script.index("LOCK_WAIT=")
    setup = script[start:script.index("\n", start)] + "\nSUDO=\n"
    for name in names:
        begin = script.index(f"\n{name}() {{") + 1
        setup += script[begin:script.index("\n}\n", begin) + 3]
    return setup


class BuildScriptTest(unittest.TestCase):
    def run_with(self, fakes, command, **env):
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in fakes.items():
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
            log = os.path.join(tmp, "log")
            open(log, "w").close()
            full_env = {**os.environ, "PATH": tmp + os.pathsep + os.environ["PATH"], "LOG": log, "WORK": tmp,
                        **env}
            r = subprocess.run(["bash", "-c", command], cwd=ROOT, env=full_env, capture_output=True, text=True)
            with open(log) as f:
                return r, f.read().splitlines()

    def test_waits_for_the_package_lock(self):
        # (what happens, calls that find the lock held, time limit, status of the last call,
        #  exit status, calls made, whether it says it waits, whether it gives up)
        cases = [
            ("lock free", 0, "60", 0, 0, 1, False, False),
            ("held, then free", 1, "60", 0, 0, 2, True, False),
            ("held past the limit", 1000, "2", 0, 100, None, True, True),
            ("another failure", 0, "60", 100, 100, 1, False, False),
        ]
        run = functions("with_package_lock") + "with_package_lock apt-get install -y nosuchpackage"
        for name, locked, limit, status, code, calls, waits, gives_up in cases:
            with self.subTest(name):
                r, log = self.run_with({"apt-get": FAKE_APT}, run, LOCKED_CALLS=str(locked), STATUS=str(status),
                                       TXF_APT_LOCK_TIMEOUT=limit)
                self.assertEqual(r.returncode, code, r.stderr)
                if calls is not None:
                    self.assertEqual(len(log), calls, log)
                # apt-get itself waits for dpkg's lock once the first try found it held.
                self.assertTrue(log[0].startswith("-o DPkg::Lock::Timeout=0 install -y"), log)
                if len(log) > 1:
                    self.assertRegex(log[1], r"^-o DPkg::Lock::Timeout=[1-9]\d* install")
                self.assertEqual("holds the package lock; waiting for it, up to " in r.stderr, waits, r.stderr)
                self.assertEqual("the package lock is still held after 2 s" in r.stderr, gives_up, r.stderr)
                if waits:
                    self.assertIn("It is held by process 4242 (apt-get)", r.stderr)
                if status:
                    self.assertIn("Unable to locate package nosuchpackage", r.stderr)

    def test_configures_a_folder_with_the_toolchain_file_once(self):
        run = (functions("configure") + 'CONFIGURE=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXF_WERROR=ON)\n'
               'configure "$WORK/b" cmake/i386-linux-gnu.cmake "${CONFIGURE[@]}"\n'
               'mkdir -p "$WORK/b"; touch "$WORK/b/CMakeCache.txt"\n'
               'configure "$WORK/b" cmake/i386-linux-gnu.cmake "${CONFIGURE[@]}" -DTXF_SANITIZE=ON')
        r, log = self.run_with({"cmake": FAKE_CMAKE}, run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(log), 2, log)
        self.assertIn("--toolchain cmake/i386-linux-gnu.cmake", log[0])
        self.assertNotIn("toolchain", log[1])
        self.assertTrue(log[1].endswith("-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXF_WERROR=ON -DTXF_SANITIZE=ON"), log)


if __name__ == "__main__":
    unittest.main(verbosity=1)
