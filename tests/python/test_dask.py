"""python3 -m txview.dask on a local cluster of three worker processes: the
output of txview --jobs 1, byte for byte and file for file, also when a
worker is killed in the middle of a shard, a path vanishes during the run,
or the run is cut off and taken up again."""
import json
import logging
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import ROOT, TXVIEW, needs_files_from, run
from txview.dask import _shard

distributed = pytest.importorskip("distributed", reason="txview.dask needs Dask's distributed "
                                  "(Debian: python3-distributed, for /usr/bin/python3)")

# Debian's tornado and distributed of 2022 say this of each other.
pytestmark = [needs_files_from, pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")]


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0",
                                  silence_logs=logging.ERROR) as c, distributed.Client(c) as client:
        yield c.scheduler_address, client


@pytest.fixture
def scheduler(cluster):
    """The cluster's address, with its three workers up (a test before may
    have killed one)."""
    address, client = cluster
    client.wait_for_workers(3, timeout=60)
    return address


def tool(*args, wait=True, **kw):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    argv = [sys.executable, "-m", "txview.dask", *args]
    if not wait:
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, **kw)
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, **kw)


def files(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


def one_job_extract(inputs, out):
    r = run("extract", *inputs, "-o", out, "--jobs", "1")
    assert r.returncode == 0, r.stderr
    return r.stdout.replace(os.fsencode(out), b"OUT"), files(out)


def slow_txview(tmp_path):
    """txview behind a script that keeps what each call was given (the
    paths, the worker that ran it) and waits a little first, so that a run
    lasts long enough to be interfered with."""
    log = tmp_path / "calls"
    log.mkdir()
    script = tmp_path / "slow-txview"
    script.write_text(f'#!/bin/sh\ncat > "{log}/$$.in"\necho $PPID > "{log}/$$.pid"\nsleep 0.25\n'
                      f'exec "{TXVIEW}" "$@" < "{log}/$$.in"\n')
    script.chmod(0o755)
    return str(script), log


def calls(log):
    """(worker, paths) of each call started so far."""
    found = []
    for name in sorted(os.listdir(log)):
        if name.endswith(".pid"):
            with open(log / name) as f:
                worker = f.read().strip()
            with open(log / name.replace(".pid", ".in"), "rb") as f:
                found.append((worker, f.read()))
    return found


def wait_for(condition, what, timeout=60):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, f"no {what} in {timeout} s"
        time.sleep(0.01)


def test_same_output_and_files_as_one_job(scheduler, archive, tmp_path):
    expected = run("list", "--json", "--jobs", "1", *archive)
    r = tool("list", "--scheduler", scheduler, "--shard-size", "7", *archive)
    assert (r.returncode, r.stdout, r.stderr) == (0, expected.stdout, expected.stderr)
    assert len(expected.stdout.splitlines()) == 180
    # Into folders that hold files of some of the names already: the numbered
    # names go to the same files.
    one, many = tmp_path / "one", tmp_path / "many"
    for folder in (one, many):
        folder.mkdir()
        for name in ("same.bin", "same-2.bin", "attachment-3.1.bin"):
            (folder / name).write_bytes(b"there before")
    wrote, written = one_job_extract(archive, one)
    r = tool("extract", "--scheduler", scheduler, "--shard-size", "7", "-o", str(many), *archive)
    assert r.returncode == 0, r.stderr
    assert (r.stdout.replace(os.fsencode(many), b"OUT"), files(many)) == (wrote, written)
    assert len(written) == 183 and "same-3.bin" in written


@pytest.mark.parametrize("args, says", [
    (["list"], "no paths (give PATH... or --files-from FILE)"),
    (["list", "-"], "standard input cannot be read on a cluster: name files"),
    (["extract", "-o", "-", "x.eml"], "extract writes into a folder (-o - is txview's own, on one machine)"),
    (["list", "--resume", "x.eml"], "--resume needs the state of a run: give --state DIR or --output"),
    (["list", "--workers", "0", "x.eml"], "--workers takes a number from 1"),
    (["list", "--files-from", "/nonexistent/list"], "/nonexistent/list: No such file or directory"),
])
def test_a_run_that_cannot_be_made_says_why(args, says):
    r = tool(*args)
    assert (r.returncode, r.stdout, r.stderr.decode()) == (2, b"", f"txview.dask: {says}\n")


@pytest.mark.parametrize("name", [
    b"plain name.eml", b'quote " and backslash \\', "é ü ß 漢字 😀".encode(), b"\xff \xc3 \xe2\x80 \xf0\x9f\x98 z",
    b"C0 \x01 \x1b[31m DEL \x7f tab \t ff \x0c", b"C1 \xc2\x85 \xc2\x9b", b"line\nends\r",
    "format \u202e \u200b \ufeff \U000e0041".encode(), b"overlong \xe0\x80\xaf \xc0\xaf surrogate \xed\xa0\x80",
    b"past U+10FFFF \xf4\x90\x80\x80, replacement \xef\xbf\xbd",
])
def test_names_in_the_runs_terms_are_txviews_own(tmp_path, name):
    """A worker writes a Maildir folder's name into records and lines of
    standard error as txview does: held against txview itself."""
    path = os.path.join(os.fsencode(tmp_path), name)
    shutil.copy(os.path.join(ROOT, "examples", "chart.eml"), path)
    record = run("list", "--json", "--files-from", "-", "-0", input=path + b"\0").stdout
    assert record.startswith(b'{"file":' + _shard.json_string(path) + b',"message":1,')
    assert _shard.decode_label(_shard.json_string(path)) == path
    r = run("list", "--files-from", "-", "-0", input=path + b".gone\0")
    assert r.stderr == b"txview: " + _shard.visible(path + b".gone") + b": No such file or directory\n"


def test_a_local_cluster_of_its_own(archive):
    expected = run("list", "--json", "--jobs", "1", archive[1], archive[0])
    r = tool("list", "--workers", "2", "--shard-size", "25", archive[1], archive[0])
    assert (r.returncode, r.stdout, r.stderr) == (0, expected.stdout, expected.stderr)


def test_a_message_left_out_fails_the_run_as_on_one_machine(scheduler, archive, tmp_path):
    """A message too large to read is left out with one line, the files of
    the others get their names, and the status is 2: as txview --jobs 1
    does."""
    box = tmp_path / "huge.mbox"
    small = open(archive[2], "rb").read().split(b"\nFrom ")[0] + b"\n"
    with open(box, "wb") as f:
        f.write(small + b"From a@example.org Thu Dec 24 10:00:00 2026\nSubject: huge\n\n")
        f.seek(257 << 20, os.SEEK_CUR)  # a hole: past the most a message may be, on no disk
        f.write(b"\n\n" + small)
    inputs = [archive[1], os.fsencode(box), archive[0]]
    one, many = tmp_path / "one", tmp_path / "many"
    want = run("extract", "-o", str(one), "--jobs", "1", *inputs)
    assert want.returncode == 2 and b"huge.mbox: message 2: larger than 256 MiB, left out" in want.stderr
    r = tool("extract", "--scheduler", scheduler, "--shard-size", "7", "-o", str(many), *inputs)
    assert (r.returncode, r.stdout.replace(os.fsencode(many), os.fsencode(one)), r.stderr) == \
        (2, want.stdout, want.stderr)
    assert files(many) == files(one)


@pytest.mark.parametrize("command", ["list", "extract"])
def test_a_worker_killed_in_the_middle_of_a_shard(scheduler, archive, tmp_path, command):
    txview_, log = slow_txview(tmp_path)
    out = tmp_path / "out"
    if command == "list":
        expected = run("list", "--json", "--jobs", "1", *archive).stdout
    else:
        expected = one_job_extract(archive, tmp_path / "one")
    proc = tool(command, "--scheduler", scheduler, "--txview", txview_, "--shard-size", "7",
                *(["-o", str(out)] if command == "extract" else []), *archive, wait=False)
    wait_for(lambda: calls(log), "shard started")
    worker, paths = calls(log)[0]
    os.kill(int(worker), signal.SIGKILL)
    stdout, stderr = proc.communicate(timeout=120)
    assert proc.returncode == 0, stderr
    if command == "list":
        assert stdout == expected
    else:
        assert (stdout.replace(os.fsencode(out), b"OUT"), files(out)) == expected
    # The shard the worker had begun ran again on another.
    assert any(p == paths and w != worker for w, p in calls(log)[1:])


def visible(path):
    """A path as txview shows it on standard error."""
    return _shard.visible(path)


def last_with_attachments(folder):
    """The number and the path of the last message of a Maildir folder
    with attachments: the numbers of those before it are the same without
    it, and it stands in the last shard of 7."""
    records = [json.loads(line.decode("utf-8", "surrogateescape"))
               for line in run("list", "--json", folder).stdout.splitlines()]
    number = max(r["message"] for r in records if r["file"] == os.fsdecode(folder))
    assert number > 50
    return number, os.path.join(folder, b"new", sorted(os.listdir(os.path.join(folder, b"new")))[number - 1])


def test_paths_that_vanish_during_the_run(scheduler, archive, tmp_path):
    """A Maildir message gone is left out with one line and the run goes on,
    as when txview reads the folder itself; an mbox gone fails the run
    there, or is one line with --keep-going."""
    folder = os.path.join(os.fsencode(tmp_path), b"Mail")
    shutil.copytree(archive[0], folder)
    box = os.path.join(os.fsencode(tmp_path), b"box1.mbox")
    number, gone = last_with_attachments(folder)
    kept = os.path.join(os.fsencode(tmp_path), b"kept")
    os.rename(gone, kept)
    records = run("list", "--json", "--jobs", "1", folder).stdout
    tail = run("list", "--json", "--jobs", "1", archive[2]).stdout
    without = one_job_extract([folder, archive[2]], tmp_path / "one")
    says = (b"txview: " + visible(folder) + b": message %d (" % number + os.path.basename(gone) +
            b"): gone from the folder while it was read, left out\n" +
            b"txview: " + visible(box) + b": No such file or directory\n")
    out = tmp_path / "out"
    cases = [("list", [], records), ("list", ["--keep-going"], records + tail),
             ("extract", ["--keep-going", "-o", str(out)], without)]
    for command, extra, want in cases:
        shutil.rmtree(tmp_path / "calls", ignore_errors=True)
        shutil.copy(kept, gone)
        shutil.copy(archive[1], box)
        txview_, log = slow_txview(tmp_path)
        proc = tool(command, "--scheduler", scheduler, "--txview", txview_, "--shard-size", "7", *extra, folder, box,
                    archive[2], wait=False)
        wait_for(lambda: calls(log), "shard started")
        assert all(gone not in p and box not in p for _, p in calls(log))
        os.unlink(gone)
        os.unlink(box)
        stdout, stderr = proc.communicate(timeout=120)
        got = stdout if command == "list" else (stdout.replace(os.fsencode(out), b"OUT"), files(out))
        assert (proc.returncode, got, stderr) == (2, want, says), (command, extra)


def test_a_maildir_message_moved_during_the_run_is_read_where_it_went(scheduler, archive, tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), b"Mail")
    shutil.copytree(archive[0], folder)
    want = run("list", "--json", "--jobs", "1", folder)
    number, moved = last_with_attachments(folder)
    txview_, log = slow_txview(tmp_path)
    proc = tool("list", "--scheduler", scheduler, "--txview", txview_, "--shard-size", "7", folder, wait=False)
    wait_for(lambda: calls(log), "shard started")
    os.rename(moved, os.path.join(folder, b"cur", os.path.basename(moved) + b":2,S"))
    stdout, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stdout, stderr) == (0, want.stdout, want.stderr)


def test_a_path_that_vanishes_between_the_readings_of_a_shard(scheduler, archive, tmp_path):
    """extract reads a shard twice (list for the safe names, then extract):
    a message gone by the second reading is left out, and no other file
    takes a wrong name."""
    folder = os.path.join(os.fsencode(tmp_path), b"Mail")
    shutil.copytree(archive[0], folder)
    number, gone = last_with_attachments(folder)
    kept = os.path.join(os.fsencode(tmp_path), b"kept")
    os.rename(gone, kept)
    want = one_job_extract([folder], tmp_path / "one")
    os.rename(kept, gone)
    script = tmp_path / "txview-losing"
    script.write_bytes(b'#!/bin/sh\n[ "$1" = extract ] && rm -f "' + gone + b'"\nexec "' + os.fsencode(TXVIEW) +
                       b'" "$@"\n')
    script.chmod(0o755)
    out = tmp_path / "out"
    r = tool("extract", "--scheduler", scheduler, "--txview", str(script), "--keep-going", "-o", str(out), folder)
    assert (r.returncode, r.stderr) == (2, b"txview: " + folder + b": message %d (" % number + os.path.basename(gone) +
                                        b"): gone from the folder while it was read, left out\n")
    assert (r.stdout.replace(os.fsencode(out), b"OUT"), files(out)) == want


@pytest.mark.parametrize("command", ["list", "extract"])
def test_a_run_cut_off_and_resumed_does_not_redo_finished_shards(scheduler, archive, tmp_path, command):
    out = tmp_path / ("out.jsonl" if command == "list" else "out")
    state = str(out) + ".txview-dask" if command == "list" else os.path.join(out, ".txview-dask")
    if command == "list":
        expected = run("list", "--json", "--jobs", "1", *archive).stdout
    else:
        expected = one_job_extract(archive, tmp_path / "one")
    txview_, log = slow_txview(tmp_path)
    args = [command, "--scheduler", scheduler, "--txview", txview_, "--shard-size", "7", "-o", str(out), *archive]
    proc = tool(*args, wait=False)
    done = os.path.join(state, "done")
    wait_for(lambda: os.path.isdir(done) and len([n for n in os.listdir(done) if n.endswith(".json")]) >= 3,
             "shard finished")
    proc.kill()
    proc.communicate()
    finished = [n for n in os.listdir(done) if n.endswith(".json")]
    # What the cluster was running for the run cut off comes to its end.
    before = -1
    while before != len(calls(log)):
        before = len(calls(log))
        time.sleep(1)
    r = tool(*args)
    assert "the state of an earlier run" in r.stderr.decode() and r.returncode == 2
    r = tool(*args, "--resume")
    assert r.returncode == 0, r.stderr
    if command == "list":
        assert open(out, "rb").read() == expected
    else:
        assert (r.stdout.replace(os.fsencode(out), b"OUT"), files(out)) == expected
    assert not os.path.exists(state)
    ran_again = calls(log)[before:]
    shards = -(-(60 + 2) // 7)  # the 60 Maildir messages and the two mboxes, 7 to a shard
    runs = 2 if command == "extract" else 1
    assert len(ran_again) <= (shards - len(finished)) * runs
