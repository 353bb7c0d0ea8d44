"""The txview package against the built txview: records, extraction, text,
errors, finding the command, file lists, and the package as pip installs
it."""
import email
import email.policy
import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

import txview
from conftest import ROOT, TXVIEW, needs_files_from, run


def python_attachments(path):
    """name: decoded bytes of the named parts Python's email finds, for the
    names that stand once."""
    with open(path, "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.compat32)
    found = {}
    for part in m.walk():
        name = part.get_filename()
        if name and not part.is_multipart():
            found.setdefault(name, []).append(part.get_payload(decode=True))
    return {k: v[0] for k, v in found.items() if len(v) == 1 and v[0] is not None}


def test_records_and_bytes_of_pythons_test_mail(email_data):
    paths = sorted(glob.glob(os.path.join(email_data, "msg_*.txt")))
    tv = txview.Txview()
    records = list(tv.list(*paths))
    # The records are those of the command, typed.
    raw = run("list", "--json", *paths).stdout.splitlines()
    assert records == [txview.Attachment.from_json(line) for line in raw] and len(records) >= 10
    for a in records:
        assert isinstance(a.index, int) and isinstance(a.parts, tuple) and a.number == f"1.{a.index}"
        assert a.size is None or isinstance(a.size, int)
    matched = 0
    for path in paths:
        expected = python_attachments(path)
        for a in (r for r in records if r.file == path and r.name in expected):
            data = tv.extract_bytes(path, a.number)
            assert (data, a.size) == (expected[a.name], len(expected[a.name])), (path, a.name)
            matched += 1
    assert matched >= 5  # dingusfish.gif twice, wibble.JPG, wibble2.JPG, clock.bmp


def test_extract_into_a_folder_numbers_names_taken(tmp_path):
    chart = os.path.join(ROOT, "examples", "chart.eml")
    out = tmp_path / "out"
    first = txview.extract(chart, output=out)
    assert first == [txview.Extracted(f"{out}/chart.png", 202)]
    again = txview.extract(chart, chart, output=out)
    assert [os.path.basename(e.path) for e in again] == ["chart-1.png", "chart-2.png"]
    data = (out / "chart.png").read_bytes()
    assert all(open(e.path, "rb").read() == data for e in again)
    assert txview.extract_bytes(chart, name="chart.png") == data
    forced = txview.extract(chart, output=out, force=True)
    assert [e.path for e in forced] == [f"{out}/chart.png"]


def test_view_text_and_a_mailbox(tmp_path, archive):
    text = txview.view(os.path.join(ROOT, "examples", "modern.eml"))
    assert text.startswith("From: ") and "Nordlicht über Tromsø.png" in text
    box = archive[1]
    records = list(txview.list_attachments(box, jobs=4))
    assert [(a.message, a.index) for a in records][:3] == [(2, 1), (2, 2), (4, 1)]
    assert txview.extract_bytes(box, records[1].number) == txview.extract_bytes(box, "2.2")
    assert "[message 30]" in txview.view(box)


def test_errors_carry_the_line_and_status(tmp_path):
    missing = str(tmp_path / "missing.eml")
    cases = [
        (lambda: list(txview.list_attachments(missing)), f"{missing}: No such file or directory"),
        (lambda: txview.extract_bytes(os.path.join(ROOT, "examples", "chart.eml"), "7"),
         f"{ROOT}/examples/chart.eml: no attachment 7 (it has 1)"),
        (lambda: txview.view(missing), f"{missing}: No such file or directory"),
    ]
    for call, message in cases:
        with pytest.raises(txview.TxviewError) as e:
            call()
        assert (e.value.message, e.value.status) == (message, 2)
    # The records before a failure are given, then the error.
    chart = os.path.join(ROOT, "examples", "chart.eml")
    got = []
    with pytest.raises(txview.TxviewError):
        for a in txview.list_attachments(chart, missing):
            got.append(a.name)
    assert got == ["chart.png"]
    with pytest.raises(txview.CommandNotFound):
        txview.Txview(str(tmp_path / "no-such-txview"))
    with pytest.raises(ValueError):
        txview.Txview().list()


def children():
    """The processes this one has started and not yet waited for."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            found.append(int(pid))
    return found


def test_a_listing_left_early_ends_the_command(archive):
    before = set(children())
    records = txview.list_attachments(archive[0], jobs=1)
    next(records)
    started = set(children()) - before
    assert len(started) == 1
    records.close()
    assert not started & set(children())


def test_which_command(tmp_path, monkeypatch):
    fake = tmp_path / "bin" / "txview"
    fake.parent.mkdir()
    fake.write_text("#!/bin/sh\necho fake\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", str(fake.parent))
    monkeypatch.delenv("TXVIEW")
    assert txview.find_command() == str(fake)
    assert txview.find_command(source_tree=True) == os.path.join(ROOT, "build", "bin", "txview") or \
        not os.path.exists(os.path.join(ROOT, "build", "bin", "txview"))
    monkeypatch.setenv("TXVIEW", TXVIEW)
    assert txview.find_command() == TXVIEW
    assert txview.find_command(str(fake)) == str(fake)
    monkeypatch.setenv("TXVIEW", str(tmp_path / "nothing"))
    with pytest.raises(txview.CommandNotFound, match="TXVIEW"):
        txview.find_command()


@needs_files_from
def test_file_lists_in_both_forms(tmp_path, archive):
    """--files-from of txview itself, one path a line and NUL-separated, and
    the package's files_from, which hands paths over on standard input."""
    chart = os.path.join(ROOT, "examples", "chart.eml")
    odd = tmp_path / "a name\nwith a line end.eml"
    odd.write_bytes(open(chart, "rb").read())
    paths = [os.fsencode(p) for p in (chart, archive[1], archive[0])]
    expected = run("list", "--json", "--jobs", "1", *paths).stdout
    lines = tmp_path / "lines"
    lines.write_bytes(b"".join(p + b"\n" for p in paths))
    nul = tmp_path / "nul"
    nul.write_bytes(b"".join(p + b"\0" for p in paths + [os.fsencode(odd)]))
    assert run("list", "--json", "--jobs", "1", "--files-from", str(lines)).stdout == expected
    assert run("list", "--json", "--files-from", "-", input=lines.read_bytes()).stdout == expected
    with_odd = run("list", "--json", "--files-from", str(nul), "-0").stdout
    assert with_odd.startswith(expected) and b'/a name\\u000awith a line end.eml"' in with_odd
    records = list(txview.list_attachments(files_from=paths))
    assert records == [txview.Attachment.from_json(line) for line in expected.splitlines()]
    assert list(txview.list_attachments(files_from_file=nul, null=True))[-1].file == os.fsdecode(odd)
    # A path that cannot be read: one line, and the run stops there, or
    # goes on with --keep-going; the status says so.
    missing = os.fsencode(tmp_path / "missing.eml")
    listed = tmp_path / "with-missing"
    listed.write_bytes(b"\n".join([paths[0], missing, paths[1]]) + b"\n")
    for extra, out in (([], run("list", "--json", chart).stdout),
                       (["--keep-going"], run("list", "--json", chart, archive[1]).stdout)):
        r = run("list", "--json", "--files-from", str(listed), *extra)
        assert (r.returncode, r.stdout, r.stderr) == (2, out, b"txview: " + missing + b": No such file or directory\n")
    with pytest.raises(txview.TxviewError) as e:
        list(txview.list_attachments(files_from=[chart, missing, archive[1]], keep_going=True))
    assert e.value.lines == [os.fsdecode(missing) + ": No such file or directory"]


def test_the_package_as_pip_installs_it(tmp_path):
    # A copy: pip builds in the folder it is given.
    source = tmp_path / "source"
    shutil.copytree(os.path.join(ROOT, "python"), source, ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                                                         "__pycache__"))
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                        "--no-index", "--target", str(tmp_path / "site"), str(source)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=tmp_path)
    if r.returncode != 0 and b"No module named pip" in r.stdout:
        pytest.skip("no pip for this Python")
    assert r.returncode == 0, r.stdout.decode()
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "site"))
    code = ("import txview, txview.dask, sys; print(txview.__file__); "
            "print(next(iter(txview.list_attachments(sys.argv[1]))).name)")
    r = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "examples", "chart.eml")],
                       stdout=subprocess.PIPE, env=env, cwd=tmp_path, check=True)
    where, name = r.stdout.decode().splitlines()
    assert where.startswith(str(tmp_path / "site")) and name == "chart.png"
    version = re.search(r"project\(txfilter VERSION (\S+)", open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)
    assert os.path.isdir(tmp_path / "site" / f"txview-{version}.dist-info")
    r = subprocess.run([sys.executable, "-m", "txview.dask", "--help"], stdout=subprocess.PIPE, env=env, check=True)
    assert b"--scheduler" in r.stdout
