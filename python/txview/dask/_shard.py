"""One shard of a cluster run, as a worker runs it: one `txview list --json`
(and for extract one `txview extract`) over the shard's paths, given on
standard input, and what it printed put back in the terms of the whole run.

This module uses the standard library only: the client sends its functions
to the workers by value, so a worker needs Python and txview, not this
package. Nothing is written outside the shard's own scratch folder.

A path of a shard is an item: a file or an mbox as the run was given it, or
one message of a Maildir folder the client expanded. txview reads a Maildir
folder's messages each as one message; given on its own, a file that begins
as an mbox does would be read as one, so such a message goes to txview in a
Maildir folder of its own, made in local scratch space. What txview says of
a message is then said of the folder as the whole run names it: its label,
the message's number in the folder, and the names of unnamed attachments
(attachment-M.N.ext).
"""
from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile

# How a worker finds txview when the client does not name it.
ENV_COMMAND = "TXVIEW"

_NO_ATTACHMENTS = b": no attachments"


def json_string(b: bytes) -> bytes:
    """A string as txview writes it in JSON: bytes as they stand, but
    quote, backslash and control characters (C1 ones too) escaped."""
    out = bytearray(b'"')
    i, n = 0, len(b)
    while i < n:
        c = b[i]
        if c in (0x22, 0x5C):
            out += b"\\" + bytes((c,))
        elif c < 0x20 or c == 0x7F:
            out += b"\\u%04x" % c
        elif c == 0xC2 and i + 1 < n and 0x80 <= b[i + 1] < 0xA0:
            i += 1
            out += b"\\u%04x" % b[i]
        else:
            out.append(c)
        i += 1
    out += b'"'
    return bytes(out)


def record_label(line: bytes) -> bytes:
    """The raw bytes of the file field that a record of list --json begins
    with, as txview escaped them."""
    if not line.startswith(b'{"file":"'):
        raise ValueError(f"not a record of txview list --json: {line[:80]!r}")
    i = 9
    while True:
        j = line.index(b'"', i)
        k = j
        while line[k - 1] == 0x5C:  # count the backslashes before the quote
            k -= 1
        if (j - k) % 2 == 0:
            return line[8:j + 1]
        i = j + 1


def _fallback_name(name) -> bool:
    """Whether a name (None for none) leaves txview's safe name to the
    attachment's number: nothing, ".", or ".." after the last separator."""
    if name is None:
        return True
    base = re.split(r"[/\\:]", name)[-1]
    return base in ("", ".", "..")


def looks_like_mbox_start(path: bytes) -> bool:
    """Whether txview, given the file on its own, may read it as an mbox
    (it begins with "From "). False where it cannot be read: txview then
    says why itself."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        return os.read(fd, 5) == b"From "
    except OSError:
        return False
    finally:
        os.close(fd)


class _Item:
    """A path of the shard, how txview is given it, and how what txview
    says of it is said in the run's terms."""

    def __init__(self, path: bytes, label, message: int):
        self.path = path          # the path as the run names it
        self.label = label        # its Maildir folder as given, None for a path of its own
        self.message = message    # its number in that folder
        self.arg = path           # what txview is given
        self.in_label = path      # how txview labels its records and notes
        self.in_path = path       # how txview names the file in a failure
        self.in_number = b""      # the number txview gives it ("" or "1.")
        self.records = []         # lines of list --json, in the run's terms
        self.notes = []           # lines for standard error, in the run's terms
        self.count = 0            # attachments
        self.failed = False       # the path failed as a whole (not one attachment)
        self.left_out = set()     # (message, index) of attachments extract could not give whole
        self.files = []           # for extract: (scratch name, safe name, size)
        self._heads = None        # how its records begin, as txview gives them and in the run's terms
        self._json_label = None

    def through_folder(self, scratch: str, n: int, cwd: bytes):
        """Hands the message to txview in a Maildir folder of its own."""
        folder = os.path.join(os.fsencode(scratch), b"md%d" % n)
        for sub in (b"new", b"cur"):
            os.makedirs(os.path.join(folder, sub))
        name = os.path.basename(self.path)
        shutil.copyfile(os.path.join(cwd, self.path), os.path.join(folder, b"new", name))
        self.arg = self.in_label = folder
        self.in_path = folder + b"/new/" + name
        self.in_number = b"1."

    # --- What txview says, in the run's terms ----------------------------------

    def json_label(self) -> bytes:
        """Its label as txview's records write it."""
        if self._json_label is None:
            self._json_label = json_string(self.in_label)
        return self._json_label

    def record(self, line: bytes) -> bytes:
        self.count += 1
        if self.label is None:
            return line
        if self._heads is None:
            self._heads = (b'{"file":' + self.json_label() + b',"message":1,',
                           b'{"file":' + json_string(self.label) + b',"message":%d,' % self.message)
        head, run_head = self._heads
        if not line.startswith(head):
            raise ValueError(f"a record of another file: {line[:120]!r}")
        rest = line[len(head):]
        if b',"safe_name":"attachment-' in rest:
            fields = json.loads(line.decode("utf-8", "surrogateescape"))
            if _fallback_name(fields.get("name")):
                index = b"%d" % fields["index"]
                old = b',"safe_name":"attachment-' + self.in_number + index + b"."
                new = b',"safe_name":"attachment-' + b"%d." % self.message + index + b"."
                rest = rest.replace(old, new, 1)
        return run_head + rest

    def safe_name(self, fields: dict) -> bytes:
        """The safe name of one of its attachments, from its record."""
        name = fields["safe_name"].encode("utf-8", "surrogateescape")
        if self.label is not None and _fallback_name(fields.get("name")):
            old = b"attachment-" + self.in_number + b"%d." % fields["index"]
            if name.startswith(old):
                name = b"attachment-%d.%d." % (self.message, fields["index"]) + name[len(old):]
        return name

    def says(self, line: bytes):
        """Whether a line of standard error is about this item."""
        return line.startswith(b"txview: " + self.in_label + b": ") or (
            self.in_path != self.in_label and line.startswith(b"txview: " + self.in_path + b": "))

    def note(self, line: bytes):
        """A line of standard error about this item, in the run's terms."""
        line = line.rstrip(b"\n")
        if line.startswith(b"txview: " + self.in_label + b": "):
            cause = line[len(b"txview: " + self.in_label + b": "):]
            soft = cause.startswith(b"attachment ") or (cause.startswith(b"message ") and b": larger than " in cause)
        else:
            cause = line[len(b"txview: " + self.in_path + b": "):]
            soft = False
        if soft and cause.startswith(b"attachment "):
            m = re.match(rb"attachment (?:(\d+)\.)?(\d+): ", cause)
            if m:
                self.left_out.add((int(m.group(1) or 1), int(m.group(2))))
        if cause == _NO_ATTACHMENTS[2:]:
            if self.label is None:
                self.notes.append(line + b"\n")
            return  # a folder's note is the client's: it sees all its messages
        if self.label is not None:
            if soft and cause.startswith(b"attachment " + self.in_number):
                number = cause[len(b"attachment " + self.in_number):]
                line = b"txview: " + self.label + b": attachment %d." % self.message + number
            elif not soft:
                line = b"txview: " + self.path + b": " + cause
        if not soft:
            self.failed = True
        self.notes.append(line + b"\n")


def pack_items(items) -> bytes:
    """[path, folder label or None, message] of each item as one string of
    bytes, which goes to a worker as it stands (no path holds a NUL, and no
    folder's is empty)."""
    return b"".join(b"%s\0%s\0%d\0" % (p, label or b"", m) for p, label, m in items)


def unpack_items(packed: bytes):
    fields = packed.split(b"\0")
    return [(fields[i], fields[i + 1] or None, int(fields[i + 2])) for i in range(0, len(fields) - 1, 3)]


def _child_setup():
    """The child dies with the worker: a worker killed in the middle of a
    shard leaves no txview writing on."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:  # not Linux: the child ends at its next write to the pipe
        pass


def _txview(command, argv, items, cwd):
    """Runs txview over the items (on standard input, NUL-separated), in the
    client's folder; (status, stdout, stderr)."""
    data = b"".join(i.arg + b"\0" for i in items)
    proc = subprocess.run([command, *argv, "--keep-going", "--files-from", "-", "-0"], input=data, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=_child_setup)
    return proc.returncode, proc.stdout, proc.stderr


def _assign(items, lines, label_of, take):
    """Hands each line to the item it is about, items taken in order (what
    txview gives comes in the order of its inputs); a line about none of
    them goes to take(None, line)."""
    at = 0
    for line in lines:
        k = at
        while k < len(items) and not label_of(items[k], line):
            k += 1
        if k == len(items):
            take(None, line)
            continue
        at = k
        take(items[at], line)


def _spread_notes(items, stderr, stray):
    _assign(items, stderr.splitlines(keepends=True), lambda item, line: item.says(line),
            lambda item, line: item.note(line) if item else stray.append(line))


def _records(items, stdout, keep):
    def take(item, line):
        if item is None:
            raise ValueError(f"a record of no path of the shard: {line[:120]!r}")
        keep(item, line)
    _assign(items, stdout.splitlines(keepends=True),
            lambda item, line: record_label(line) == item.json_label(), take)


def _candidate(name: bytes, taken: set, last: dict):
    """The name txview extract gives a file in a folder that held nothing
    before the run: the safe name, or the next numbered one (the numbers of
    a name go on from the one taken last); with the number, None for none."""
    if name not in taken:
        return name, None
    k = last.get(name, 0)
    while True:
        k += 1
        candidate = numbered_name(name, k)
        if candidate not in taken:
            return candidate, k


def numbered_name(name: bytes, k: int) -> bytes:
    """chart.png, k = 2: chart-2.png (before the last dot, unless it is the
    first character)."""
    dot = name.rfind(b".")
    if dot <= 0:
        return name + b"-%d" % k
    return name[:dot] + b"-%d" % k + name[dot:]


def _match_files(items, listed, wrote):
    """The files of an extract, item by item: (scratch name, safe name,
    size), from what list gave of each item (its records, in order) and the
    names extract wrote, in order. An attachment extract reported as left
    out is skipped; of an item that failed as a whole, the files written are
    those of the messages read before the failure: a prefix."""
    taken, last = set(), {}
    at = 0
    for item in items:
        for fields in listed.get(id(item), []):
            if item.files is None:
                break  # the rest of an item that failed: not written
            if (fields["message"], fields["index"]) in item.left_out:
                continue
            base = fields["safe_name"].encode("utf-8", "surrogateescape")
            name, k = _candidate(base, taken, last)
            if at < len(wrote) and name == wrote[at][0]:
                taken.add(name)
                if k is not None:
                    last[base] = k
                item.files.append((name, item.safe_name(fields), wrote[at][1]))
                at += 1
            elif item.failed:
                item.files = None
            else:
                raise _Changed("extract wrote other files than list gave")
        if item.files is None:
            item.files = []
    if at != len(wrote):
        raise _Changed("extract wrote more files than list gave")


class _Changed(Exception):
    """The two readings of a shard disagree: a file changed between them."""


_WROTE = re.compile(rb"^wrote (.*) \((\d+) bytes\)$")


def _list(command, spec, items):
    status, out, err = _txview(command, ["list", "--json", *spec["options"]], items, spec["cwd"])
    _records(items, out, lambda item, line: item.records.append(item.record(line)))
    stray = []
    _spread_notes(items, err, stray)
    return status, stray, {"items": [(i.records, i.notes, i.count, i.failed) for i in items]}


def _extract(command, spec, items):
    """list --json for the safe names, then extract into the scratch
    folder; the files matched to their records."""
    scratch = spec["scratch"]
    for attempt in range(3):
        shutil.rmtree(scratch, ignore_errors=True)
        # Not makedirs: a run that has ended has removed the folder above,
        # and a shard that starts late must not make it again.
        os.mkdir(scratch)
        for item in items:
            item.notes, item.left_out, item.files, item.failed = [], set(), [], False
        _, out, _ = _txview(command, ["list", "--json", *spec["options"]], items, spec["cwd"])
        listed = {}
        _records(items, out, lambda item, line: listed.setdefault(id(item), []).append(
            json.loads(line.decode("utf-8", "surrogateescape"))))
        status, out, err = _txview(command, ["extract", "-o", scratch, *spec["options"]], items, spec["cwd"])
        stray = []
        _spread_notes(items, err, stray)
        prefix = os.fsencode(scratch).rstrip(b"/") + b"/"
        wrote = []
        for line in out.splitlines():
            m = _WROTE.match(line)
            if not m or not m.group(1).startswith(prefix):
                raise ValueError(f"txview extract said: {line[:120]!r}")
            wrote.append((m.group(1)[len(prefix):], int(m.group(2))))
        try:
            _match_files(items, listed, wrote)
        except _Changed:
            if attempt == 2:
                raise
            continue
        for item in items:
            item.count = len(listed.get(id(item), []))
        return status, stray, {"scratch": scratch, "items": [(i.files, i.notes, i.count, i.failed) for i in items]}


def run_shard(spec: dict) -> dict:
    """Runs one shard. spec: command ("list" or "extract"), txview (the
    program, or None for $TXVIEW or txview on PATH), options (for every
    txview call), items (pack_items of [path, folder label or None, message
    number]),
    scratch (for extract: the folder, on storage the client reads, to write
    the files into; made here, and nothing else is written), cwd (the
    client's folder, where relative paths start). The result
    gives, item by item, its records or files, its notes, its count of
    attachments and whether it failed as a whole."""
    command = spec.get("txview") or os.environ.get(ENV_COMMAND) or shutil.which("txview") or "txview"
    cwd = spec["cwd"]
    if not os.path.isdir(cwd):
        # Relative paths are the client's: its folder must be shared too.
        raise FileNotFoundError(f"{os.fsdecode(cwd)}: the client's folder is not on this worker (name the paths "
                                "from the shared storage, or run the client in a folder the workers share)")
    items = [_Item(p, label, m) for p, label, m in unpack_items(spec["items"])]
    local = tempfile.mkdtemp(prefix="txview-shard-")
    try:
        for n, item in enumerate(items):
            if item.label is not None and looks_like_mbox_start(os.path.join(cwd, item.path)):
                item.through_folder(local, n, cwd)
        run = _list if spec["command"] == "list" else _extract
        status, stray, result = run(command, spec, items)
        if status not in (0, 2):
            # No answer about the paths (a signal, a txview that could not
            # start): the shard did not run.
            raise RuntimeError(f"{command} ended with status {status}: " +
                               b"".join(stray).decode("utf-8", "replace").strip())
        result["status"] = status
        result["stray"] = stray
        return result
    finally:
        shutil.rmtree(local, ignore_errors=True)
