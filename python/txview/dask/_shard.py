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

import errno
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


_REPLACEMENT = 0xFFFD
_PLAIN = re.compile(rb"[\x20-\x7e]*\Z")  # printable ASCII, which every encoding here leaves as it is


def _code_points(b: bytes):
    """(code point, its bytes) as txview's decoder reads UTF-8: an ill-formed
    sequence (the lead byte and the continuation bytes taken before the
    fault) is one U+FFFD; a surrogate or a code point past U+10FFFF comes
    out as it was encoded."""
    i, n = 0, len(b)
    while i < n:
        start = i
        b0 = b[i]
        i += 1
        if b0 < 0x80:
            yield b0, b[start:i]
            continue
        extra = 3 if 0xF0 <= b0 <= 0xF4 else 2 if b0 >= 0xE0 else 1 if 0xC2 <= b0 < 0xE0 else -1
        if extra < 0 or b0 > 0xF4:
            yield _REPLACEMENT, b[start:i]
            continue
        cp = b0 & (0x3F >> extra)
        for _ in range(extra):
            if i >= n or (b[i] & 0xC0) != 0x80:
                cp = None
                break
            cp = cp << 6 | (b[i] & 0x3F)
            i += 1
        if cp is None or cp < (0x80, 0x800, 0x10000)[extra - 1]:
            cp = _REPLACEMENT
        yield cp, b[start:i]


def _format_or_separator(cp: int) -> bool:
    """The invisible format characters and separators txview never shows."""
    return cp == 0xAD or cp == 0x61C or cp == 0x180E or 0x200B <= cp <= 0x200F or 0x2028 <= cp <= 0x202E or \
        0x2060 <= cp <= 0x206F or cp == 0xFEFF or 0xFFF9 <= cp <= 0xFFFB or cp in (0x110BD, 0x110CD) or \
        0x13430 <= cp <= 0x1343F or 0x1BCA0 <= cp <= 0x1BCA3 or 0x1D173 <= cp <= 0x1D17A or cp == 0xE0001 or \
        0xE0020 <= cp <= 0xE007F


def json_string(b: bytes) -> bytes:
    """A string as txview writes it in JSON: printable ASCII and valid
    UTF-8 as they stand, quote and backslash escaped, control characters,
    C1 controls and format characters as \\uXXXX, and each byte of an
    ill-formed sequence as \\udcXX (which Python's surrogateescape reads
    back)."""
    if _PLAIN.match(b):
        return b'"' + b.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
    out = bytearray(b'"')
    for cp, raw in _code_points(b):
        if cp in (0x22, 0x5C):
            out += b"\\" + raw
        elif 0x20 <= cp < 0x7F:
            out += raw
        elif cp < 0x80:
            out += b"\\u%04x" % cp
        elif (cp == _REPLACEMENT and raw != b"\xef\xbf\xbd") or 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
            out += b"".join(b"\\udc%02x" % c for c in raw)
        elif 0x80 <= cp < 0xA0 or _format_or_separator(cp):
            if cp > 0xFFFF:
                out += b"\\u%04x\\u%04x" % (0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF))
            else:
                out += b"\\u%04x" % cp
        else:
            out += raw
    out += b'"'
    return bytes(out)


def visible(b: bytes) -> bytes:
    """Text as txview shows it on standard error: control characters as
    their symbols (line ends too: a line stays one line); C1 controls,
    ill-formed bytes, surrogates and what lies past U+10FFFF as U+FFFD."""
    if _PLAIN.match(b):
        return b
    out = bytearray()
    for cp, raw in _code_points(b):
        if cp in (0x0A, 0x0D):
            cp = 0x2400 + cp
        elif cp < 0x20 and cp not in (0x09, 0x0C):
            cp = 0x2400 + cp
        elif cp == 0x7F:
            cp = 0x2421
        elif 0x80 <= cp < 0xA0:
            cp = _REPLACEMENT
        elif 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
            cp = _REPLACEMENT
        if cp < 0x80:
            out.append(cp)
        else:
            out += chr(cp).encode()
    return bytes(out)


def decode_label(field: bytes) -> bytes:
    """The raw bytes of a file field of txview's JSON."""
    if b"\\" not in field:
        return field[1:-1]
    return json.loads(field.decode("utf-8", "surrogateescape")).encode("utf-8", "surrogateescape")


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


def maildir_message_now(path: bytes, cwd: bytes = b"."):
    """Where a Maildir message stands now that it is not at path (relative
    paths from cwd): a mail client moves a message from new to cur and
    renames it there as its flags change, keeping its unique name (up to
    ":2,"). None when it is gone. As txview looks for it when it reads the
    folder itself."""
    slash = path.rfind(b"/")
    if slash < 4 or path[slash - 3:slash] not in (b"new", b"cur") or path[slash - 4:slash - 3] != b"/":
        return None
    folder = path[:slash - 4]
    unique = path[slash + 1:].split(b":2,", 1)[0]
    for where in (b"cur", b"new"):
        try:
            names = os.listdir(os.path.join(cwd, folder + b"/" + where))
        except OSError:
            continue
        for found in names:
            if found == unique or (found.startswith(unique + b":2,") and len(found) > len(unique) + 3):
                found = folder + b"/" + where + b"/" + found
                full = os.path.join(cwd, found)
                if os.path.isfile(full) and not os.path.islink(full):
                    return found
                break
    return None


class _Item:
    """A path of the shard, how txview is given it, and how what txview
    says of it is said in the run's terms."""

    def __init__(self, path: bytes, label, message: int):
        self.path = path          # the path as the run names it
        self.label = label        # its Maildir folder as given, None for a path of its own
        self.message = message    # its number in that folder
        self.records = []         # lines of list --json, in the run's terms
        self.notes = []           # lines for standard error, in the run's terms
        self.count = 0            # attachments
        self.failed = False       # the path failed as a whole (not one attachment)
        self.cause = b""          # why, as txview says it
        self.gone = False         # a Maildir message gone from its folder: not read
        self.left_out = set()     # (message, index) of attachments extract could not give whole
        self.files = []           # for extract: (scratch name, safe name, size)
        self.given(path)

    def given(self, arg: bytes, in_path: bytes = None, in_number: bytes = b""):
        """What txview is given for it: arg, which it names in_path in a
        failure (arg itself unless a folder), its attachments numbered
        in_number + index."""
        self.arg = arg            # what txview is given
        self.in_label = arg       # how txview labels its records and notes
        self.in_path = in_path or arg
        self.in_number = in_number
        self._json = json_string(arg) if self.label is not None else None
        self._heads = None        # how its records begin, as txview gives them and in the run's terms
        self._says = [b"txview: " + visible(self.in_label) + b": "]
        if self.in_path != self.in_label:
            self._says.append(b"txview: " + visible(self.in_path) + b": ")

    def through_folder(self, scratch: str, n: int, cwd: bytes):
        """Hands the message to txview in a Maildir folder of its own."""
        folder = os.path.join(os.fsencode(scratch), b"md%d" % n)
        for sub in (b"new", b"cur"):
            os.makedirs(os.path.join(folder, sub))
        name = os.path.basename(self.arg)
        shutil.copyfile(os.path.join(cwd, self.arg), os.path.join(folder, b"new", name))
        self.given(folder, folder + b"/new/" + name, b"1.")

    def find(self, cwd: bytes) -> bool:
        """A Maildir message not where the folder was listed: given where it
        went; else gone, with its line. False when it was not found moved."""
        now = maildir_message_now(self.path, cwd)
        if now is not None:
            self.given(now)
            return True
        self.gone = True
        self.notes.append(b"txview: " + visible(self.label) + b": message %d (" % self.message +
                          visible(os.path.basename(self.path)) + b"): gone from the folder while it was read, "
                          b"left out\n")
        return False

    def reset(self):
        self.records, self.notes, self.files, self.left_out = [], [], [], set()
        self.count, self.failed, self.cause = 0, False, b""

    # --- What txview says, in the run's terms ----------------------------------

    def is_label(self, field: bytes) -> bool:
        """Whether a record's file field (as txview wrote it) is this item's."""
        return decode_label(field) == self.in_label

    def record(self, line: bytes) -> bytes:
        self.count += 1
        if self.label is None:
            return line
        if self._heads is None:
            head = b'{"file":' + self._json + b',"message":1,'
            if not line.startswith(head):
                raise ValueError(f"txview wrote {line[:120]!r} for {self.in_label!r}")
            self._heads = (head, b'{"file":' + json_string(self.label) + b',"message":%d,' % self.message)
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
        return any(line.startswith(prefix) for prefix in self._says)

    def note(self, line: bytes):
        """A line of standard error about this item, in the run's terms."""
        line = line.rstrip(b"\n")
        prefix = next(p for p in self._says if line.startswith(p))
        cause = line[len(prefix):]
        soft = prefix == self._says[0] and (
            cause.startswith(b"attachment ") or (cause.startswith(b"message ") and b": larger than " in cause))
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
                line = b"txview: " + visible(self.label) + b": attachment %d." % self.message + number
            elif not soft:
                line = b"txview: " + visible(self.path) + b": " + cause
        if not soft:
            self.failed = True
            self.cause = cause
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
            # A note may come after a later item's (txview notes a text
            # without attachments once the next one is in).
            k = next((j for j in range(at) if label_of(items[j], line)), None)
            if k is None:
                take(None, line)
                continue
            take(items[k], line)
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
    _assign(items, stdout.splitlines(keepends=True), lambda item, line: item.is_label(record_label(line)), take)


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


def _list(command, work, items, scratch):
    status, out, err = _txview(command, ["list", "--json", *work["options"]], items, work["cwd"])
    _records(items, out, lambda item, line: item.records.append(item.record(line)))
    stray = []
    _spread_notes(items, err, stray)
    return status, stray


def _extract(command, work, items, scratch):
    """list --json for the safe names, then extract into the scratch
    folder; the files matched to their records."""
    for attempt in range(3):
        shutil.rmtree(scratch, ignore_errors=True)
        # Not makedirs: a run that has ended has removed the folder above,
        # and a shard that starts late must not make it again.
        os.mkdir(scratch)
        for item in items:
            item.reset()
        _, out, _ = _txview(command, ["list", "--json", *work["options"]], items, work["cwd"])
        listed = {}
        _records(items, out, lambda item, line: listed.setdefault(id(item), []).append(
            json.loads(line.decode("utf-8", "surrogateescape"))))
        status, out, err = _txview(command, ["extract", "-o", scratch, *work["options"]], items, work["cwd"])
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
        return status, stray


def _start(item, cwd: bytes, local: str, n: int):
    """Readies a Maildir message for txview: where it went if a mail client
    moved it, gone if it is gone, in a folder of its own if it begins as an
    mbox does."""
    try:
        fd = os.open(os.path.join(cwd, item.arg), os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        if not item.find(cwd):
            return
        return _start(item, cwd, local, n)
    except OSError:
        return  # txview says why
    try:
        head = os.read(fd, 5)
    except OSError:
        return
    finally:
        os.close(fd)
    if head == b"From ":
        item.through_folder(local, n, cwd)


def run_shard(work: dict) -> dict:
    """Runs one shard. work: command ("list" or "extract"), txview (the
    program, or None for $TXVIEW or txview on PATH), options (for every
    txview call), items (pack_items of [path, folder label or None, message
    number]), scratch (for extract: the folder, on storage the client
    reads, to write the files into; made here, and nothing else is
    written), cwd (the client's folder, where relative paths start). The
    result gives, item by item, its records or files, its notes, its count
    of attachments and whether it failed as a whole."""
    command = work.get("txview") or os.environ.get(ENV_COMMAND) or shutil.which("txview") or "txview"
    cwd = work["cwd"]
    if not os.path.isdir(cwd):
        # Relative paths are the client's: its folder must be shared too.
        raise FileNotFoundError(f"{os.fsdecode(cwd)}: the client's folder is not on this worker (name the paths "
                                "from the shared storage, or run the client in a folder the workers share)")
    items = [_Item(p, label, m) for p, label, m in unpack_items(work["items"])]
    run = _list if work["command"] == "list" else _extract
    scratch = work.get("scratch")
    local = tempfile.mkdtemp(prefix="txview-shard-")
    try:
        for n, item in enumerate(items):
            if item.label is not None:
                _start(item, cwd, local, n)
        status, stray = run(command, work, [i for i in items if not i.gone], scratch)
        # A Maildir message a mail client moved while txview read the shard
        # is read again where it went (its files in a folder of their own).
        moved = [i for i in items if i.label is not None and i.failed and
                 i.cause == os.strerror(errno.ENOENT).encode()]
        for i in moved:
            i.reset()
        again = [i for i in moved if i.find(cwd)]
        if again:
            sub = os.path.join(scratch, "moved") if scratch else None
            more, stray2 = run(command, work, again, sub)
            status, stray = max(status, more), stray + stray2
            for i in again:
                i.files = [(b"moved/" + name, safe, size) for name, safe, size in i.files]
        if status not in (0, 2):
            # No answer about the paths (a signal, a txview that could not
            # start): the shard did not run.
            raise RuntimeError(f"{command} ended with status {status}: " +
                               b"".join(stray).decode("utf-8", "replace").strip())
        if any(i.gone for i in items):
            status = 2
        data = [(i.records if work["command"] == "list" else i.files) for i in items]
        result = {"status": status, "stray": stray,
                  "items": [(d, i.notes, i.count, i.failed) for d, i in zip(data, items)]}
        if scratch:
            result["scratch"] = scratch
        return result
    finally:
        shutil.rmtree(local, ignore_errors=True)
