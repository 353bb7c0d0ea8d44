"""txview list and extract spread over a Dask cluster.

The paths (the messages of a Maildir folder each on its own, mbox files and
other files as they stand) are cut into shards of consecutive paths; each
shard is one `txview ... --files-from -` call on a worker. The client takes
the shards' results in the order of the paths, so the output is the one of
`txview --jobs 1` on one machine: the same JSON Lines, byte for byte, or the
same files under the same names. Workers read the paths where the client
names them: on storage every worker shares (and, for extract, the output
folder too, where each shard writes into a scratch folder of its own).

A shard has no effect outside its scratch folder, so a shard whose worker
died is run again elsewhere and nothing is doubled; the client alone writes
the output, in order. Finished shards are kept in a state folder until the
run has come to its end, so that a run interrupted (the client killed, the
cluster gone) and started again with resume=True takes them up.

    python3 -m txview.dask list --scheduler tcp://host:8786 ~/Maildir > attachments.jsonl
"""
from __future__ import annotations

import base64
import errno
import fcntl
import hashlib
import json
import logging
import os
import shutil
import stat
import sys
import time
import uuid
from dataclasses import dataclass, field
from typing import BinaryIO, Iterable, Iterator, List, Optional, Sequence, Tuple

from txview.dask import _shard

__all__ = ["RunError", "Options", "run"]

# What a shard holds at most, in paths and in bytes of files given as they
# stand (mbox files, plain files; a Maildir message counts by number only).
DEFAULT_SHARD_SIZE = 1000
DEFAULT_SHARD_BYTES = 16 << 20

# The state folder beside the output: extract's in its folder, list's beside
# the file it writes.
STATE_NAME = ".txview-dask"


class RunError(Exception):
    """The run could not be made (not a path's failure: those are reported
    as txview reports them)."""


@dataclass
class Options:
    command: str                          # "list" or "extract"
    paths: List[bytes]
    output: Optional[str] = None          # list: the file (None: standard output); extract: the folder
    scheduler: Optional[str] = None       # a running cluster's address; None: a local cluster
    workers: Optional[int] = None         # local cluster: worker processes
    threads: int = 1                      # local cluster: threads of each worker
    txview: Optional[str] = None          # the program on the workers
    txview_options: List[str] = field(default_factory=list)  # --type, --charset, --library
    jobs: int = 1                         # txview --jobs of each shard
    keep_going: bool = False
    force: bool = False
    sync: bool = False
    shard_size: int = DEFAULT_SHARD_SIZE
    shard_bytes: int = DEFAULT_SHARD_BYTES
    state: Optional[str] = None           # the state folder
    resume: bool = False
    progress: Optional[bool] = None       # None: on a terminal


# --- The paths, as shards ----------------------------------------------------

@dataclass
class _Input:
    """A path as the run was given it; a Maildir folder's message count."""
    path: bytes
    maildir: bool = False
    messages: int = 0
    failure: Optional[bytes] = None       # a folder that could not be listed


@dataclass
class _Shard:
    number: int
    items: list = field(default_factory=list)  # [path, folder label or None, message number]
    inputs: list = field(default_factory=list)  # the input of each item (index into the inputs)
    failure: Optional[bytes] = None             # the line of a folder that could not be listed

    def key(self, opts: Options) -> str:
        h = hashlib.sha256()
        h.update(json.dumps([opts.command, opts.txview_options, opts.jobs]).encode())
        for path, label, message in self.items:
            h.update(b"%s\0%s\0%d\0" % (path, label or b"", message))
        h.update(self.failure or b"")
        return h.hexdigest()[:32]


def _maildir_messages(folder: bytes) -> List[bytes]:
    """The messages of a Maildir folder as txview reads them: the plain files
    of new and cur whose names do not begin with ".", in the order of their
    names, new before cur for a name in both. OSError names the folder that
    could not be read."""
    entries = []
    for order, sub in enumerate((b"new", b"cur")):
        path = folder + b"/" + sub
        try:
            with os.scandir(path) as it:
                for e in it:
                    if not e.name.startswith(b".") and e.is_file(follow_symlinks=False):
                        entries.append((e.name, order))
        except OSError as e:
            e.filename = path
            raise
    entries.sort()
    return [folder + (b"/new/" if order == 0 else b"/cur/") + name for name, order in entries]


def _is_maildir(path: bytes) -> bool:
    try:
        if not stat.S_ISDIR(os.stat(path).st_mode):
            return False
        return os.path.isdir(path + b"/cur") and os.path.isdir(path + b"/new")
    except OSError:
        return False


def plan(paths: Sequence[bytes], shard_size: int = DEFAULT_SHARD_SIZE,
         shard_bytes: int = DEFAULT_SHARD_BYTES) -> Tuple[List[_Input], List[_Shard]]:
    """The inputs and the shards of a run. A Maildir folder is expanded into
    its messages; anything else is left to txview, which reports what it
    cannot read in its place."""
    inputs, shards = [], []
    current = _Shard(0)
    weight = 0

    def close():
        nonlocal current, weight
        if current.items or current.failure:
            shards.append(current)
        current = _Shard(len(shards))
        weight = 0

    for n, path in enumerate(paths):
        if path == b"-":
            raise RunError("standard input cannot be read on a cluster: name files")
        if _is_maildir(path):
            try:
                messages = _maildir_messages(path)
            except OSError as e:
                line = b"txview: " + os.fsencode(e.filename) + b": " + os.strerror(e.errno).encode() + b"\n"
                inputs.append(_Input(path, True, failure=line))
                close()
                current.failure = line
                current.inputs.append(n)
                close()
                continue
            inputs.append(_Input(path, True, len(messages)))
            for m, message in enumerate(messages, 1):
                current.items.append([message, path, m])
                current.inputs.append(n)
                if len(current.items) >= shard_size:
                    close()
            continue
        inputs.append(_Input(path))
        try:
            size = os.stat(path).st_size
        except OSError:
            size = 0
        if current.items and weight + size > shard_bytes:
            close()
        current.items.append([path, None, 0])
        current.inputs.append(n)
        weight += size
        if len(current.items) >= shard_size or weight >= shard_bytes:
            close()
    close()
    return inputs, shards


# --- Finished shards, kept until the run has succeeded -----------------------

def _b64(items: Iterable[bytes]) -> List[str]:
    return [base64.b64encode(b).decode() for b in items]


def _unb64(items: Iterable[str]) -> List[bytes]:
    return [base64.b64decode(s) for s in items]


class _State:
    """The state folder: done/KEY.json for each finished shard (and, for
    extract, done/KEY/ with its files), tmp/ for the shards running, and
    commit.json while extract's files get their names."""

    def __init__(self, path: Optional[str], resume: bool):
        self.path = path
        if path is None:
            if resume:
                raise RunError("--resume needs the state of a run: give --state DIR or --output")
            return
        done = os.path.join(path, "done")
        os.makedirs(done, exist_ok=True)
        os.makedirs(os.path.join(path, "tmp"), exist_ok=True)
        # One run at a time takes the state.
        self.lock = open(os.path.join(path, "lock"), "w")
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise RunError(f"{path}: another run is using this state") from None
        if os.listdir(done) and not resume:
            raise RunError(f"{path}: the state of an earlier run is here (--resume takes it up, or remove it)")

    def scratch(self, key: str) -> str:
        return os.path.join(self.path, "tmp", f"{key}-{uuid.uuid4().hex[:12]}")

    def load(self, key: str, command: str) -> Optional[dict]:
        if self.path is None:
            return None
        try:
            with open(os.path.join(self.path, "done", key + ".json"), encoding="ascii") as f:
                kept = json.load(f)
        except (OSError, ValueError):
            return None
        items = []
        for data, notes, count, failed in kept["items"]:
            notes = _unb64(notes)
            if command == "list":
                data = _unb64(data)
            else:
                data = [(base64.b64decode(a), base64.b64decode(b), size) for a, b, size in data]
            items.append((data, notes, count, failed))
        result = {"status": kept["status"], "items": items, "stray": []}
        if command == "extract":
            result["scratch"] = os.path.join(self.path, "done", key)
            if not os.path.isdir(result["scratch"]):
                return None
        return result

    def keep(self, key: str, command: str, result: dict) -> dict:
        """Keeps a shard that has finished; its result, with its files where
        they are now kept."""
        if self.path is None:
            return result
        if command == "extract":
            kept = os.path.join(self.path, "done", key)
            shutil.rmtree(kept, ignore_errors=True)
            os.rename(result["scratch"], kept)
            result = dict(result, scratch=kept)
        items = []
        for data, notes, count, failed in result["items"]:
            if command == "list":
                data = _b64(data)
            else:
                data = [[base64.b64encode(a).decode(), base64.b64encode(b).decode(), size] for a, b, size in data]
            items.append([data, _b64(notes), count, failed])
        temp = os.path.join(self.path, "tmp", key + ".json")
        with open(temp, "w", encoding="ascii") as f:
            json.dump({"status": result["status"], "items": items}, f)
        os.rename(temp, os.path.join(self.path, "done", key + ".json"))
        return result

    def remove(self):
        if self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)


# --- Progress on a terminal ----------------------------------------------------

class _Progress:
    def __init__(self, total: int, paths: int, on: bool):
        self.total, self.paths, self.on = total, paths, on
        self.done = self.paths_done = 0
        self.start = time.monotonic()
        self.shown = 0.0

    def step(self, paths: int):
        self.done += 1
        self.paths_done += paths
        now = time.monotonic()
        if self.on and (now - self.shown >= 0.2 or self.done == self.total):
            self.shown = now
            width = 30
            filled = width * self.done // max(self.total, 1)
            rate = self.paths_done / max(now - self.start, 1e-9)
            sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} shards, "
                             f"{self.paths_done}/{self.paths} paths, {rate:.0f}/s ")
            sys.stderr.flush()

    def clear(self):
        if self.on and self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = 0.0


# --- The cluster ------------------------------------------------------------------

def _client(opts: Options):
    try:
        import cloudpickle
        import distributed
    except ImportError as e:
        raise RunError(f"a run on a cluster needs Dask's distributed, which {sys.executable} lacks ({e}); on "
                       "Debian: apt-get install python3-distributed, and run /usr/bin/python3") from None

    # The shard's code goes to the workers with the task: they need Python
    # with distributed and txview, not this package.
    cloudpickle.register_pickle_by_value(_shard)
    # What the client's event loop leaves behind when it closes on a busy
    # machine (a timeout no one waits for) is not the run's concern.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    if opts.scheduler:
        return distributed.Client(opts.scheduler), None
    cluster = distributed.LocalCluster(n_workers=opts.workers or os.cpu_count() or 1,
                                       threads_per_worker=opts.threads, processes=True, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    return distributed.Client(cluster), cluster


def _results(client, opts: Options, shards: List[_Shard], state: _State, progress: _Progress) -> Iterator[dict]:
    """The result of each shard, in order; shards kept from an earlier run
    are taken as they are, the others run on the cluster, a few ahead of
    the one the client waits for."""
    import distributed

    threads = sum(client.nthreads().values()) if client is not None else 1
    window = max(16, 4 * threads)
    common = {"command": opts.command, "txview": opts.txview, "options": _shard_options(opts), "cwd": os.getcwdb()}
    pending = {}  # shard number: future or a result
    keys = [s.key(opts) for s in shards]
    submitted = 0

    def submit():
        nonlocal submitted
        while submitted < len(shards) and len(pending) < window:
            s, key = shards[submitted], keys[submitted]
            kept = state.load(key, opts.command)
            if kept is not None:
                pending[s.number] = kept
            elif s.failure is not None:
                pending[s.number] = {"status": 2, "items": [([], [s.failure], 0, True)], "stray": []}
            else:
                work = dict(common, items=_shard.pack_items(s.items))
                if opts.command == "extract":
                    work["scratch"] = os.path.abspath(state.scratch(key))
                pending[s.number] = client.submit(_shard.run_shard, work, key=f"txview-shard-{key}-{uuid.uuid4().hex}",
                                                  pure=False, retries=2)
            submitted += 1

    for n, shard in enumerate(shards):
        submit()
        got = pending.pop(n)
        if isinstance(got, distributed.Future):
            try:
                result = got.result()
            except Exception as e:  # the shard could not run, on any worker
                raise RunError(f"a shard of {len(shard.items)} paths from {os.fsdecode(shard.items[0][0])} "
                               f"could not run: {e}") from e
            if not any(failed for *_, failed in result["items"]) and not result["stray"]:
                result = state.keep(keys[n], opts.command, result)
        else:
            result = got
        progress.step(len(shard.items))
        yield result


def _shard_options(opts: Options) -> List[str]:
    out = list(opts.txview_options) + ["--jobs", str(opts.jobs)]
    if opts.command == "extract":
        out += ["--sync"] if opts.sync else []
    return out


# --- The output, in order ---------------------------------------------------------

class _Inputs:
    """What the client says of the inputs itself: the note of a Maildir
    folder none of whose messages has an attachment."""

    def __init__(self, inputs: List[_Input]):
        self.inputs = inputs
        self.counts = [0] * len(inputs)
        self.seen = [0] * len(inputs)

    def after(self, n: int, count: int) -> Optional[bytes]:
        """Counts an item of input n; the folder's note once its last
        message is in."""
        self.counts[n] += count
        self.seen[n] += 1
        i = self.inputs[n]
        if i.maildir and i.failure is None and self.seen[n] == i.messages and self.counts[n] == 0:
            return b"txview: " + i.path + b": no attachments\n"
        return None


def _no_attachments(note: bytes) -> bool:
    return note.endswith(b": no attachments\n")


def _walk(opts: Options, shards, results, inputs: _Inputs, err: BinaryIO, each) -> Tuple[int, bool]:
    """Goes through every item's result in order: its data to each(), its
    notes to standard error. The exit status, and whether a path that failed
    as a whole ended the walk (as it does unless the run keeps going; an
    attachment or a message left out does not)."""
    status = 0
    for shard, result in zip(shards, results):
        for k, (data, notes, count, failed) in enumerate(result["items"]):
            each(data, result)
            lines = list(notes)
            if k < len(shard.inputs):
                note = inputs.after(shard.inputs[k], count)
                if note:
                    lines.append(note)
            if lines:
                err.write(b"".join(lines))
                err.flush()
            if any(not _no_attachments(line) for line in lines):
                status = 2
            if failed and not opts.keep_going:
                return status, True
        if result["stray"]:
            err.write(b"".join(result["stray"]))
            err.flush()
            status = 2
            if not opts.keep_going:
                return status, True
    return status, False


def _run_list(opts: Options, client, inputs, shards, progress) -> int:
    state = _State(opts.state if opts.state else (opts.output + STATE_NAME if opts.output else None), opts.resume)
    err = sys.stderr.buffer
    if opts.output is None:
        out, temp = sys.stdout.buffer, None
    else:
        # Where a run cut off leaves nothing but the state folder.
        temp = os.path.join(state.path, "output.part")
        out = open(temp, "wb")

    def each(records, _):
        out.write(b"".join(records))

    try:
        sys.stdout.flush()
        status, _ = _walk(opts, shards, _results(client, opts, shards, state, progress), _Inputs(inputs), err, each)
        out.flush()
        progress.clear()
        if temp is not None:
            out.close()
            try:
                os.replace(temp, opts.output)
            except OSError as e:
                if e.errno != errno.EXDEV:
                    raise
                shutil.copyfile(temp, opts.output)
            temp = None
    finally:
        if temp is not None:
            out.close()
            os.unlink(temp)
    state.remove()
    return status


class _Folder:
    """The output folder, where files get their names as txview extract
    gives them: the safe name unless something stands there (or a file of
    the run has it), else the next numbered one; --force replaces a file or
    a link, and nothing else."""

    def __init__(self, path: str, force: bool):
        self.path, self.force = path, force
        self.chosen, self.last = set(), {}

    def show(self, name: bytes) -> bytes:
        p = os.fsencode(self.path)
        if p == b".":
            return name
        return p + name if p.endswith(b"/") else p + b"/" + name

    def _look(self, name: bytes) -> str:
        try:
            st = os.lstat(os.path.join(os.fsencode(self.path), name))
        except FileNotFoundError:
            return "free"
        except OSError as e:
            raise _Failure(self.show(name) + b": " + os.strerror(e.errno).encode())
        return "file" if stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode) else "other"

    def _takes(self, entry: str) -> bool:
        return entry == "free" or (self.force and entry == "file")

    def choose(self, name: bytes) -> bytes:
        if name not in self.chosen:
            entry = self._look(name)
            if self._takes(entry):
                self.chosen.add(name)
                return name
            if self.force:
                raise _Failure(self.show(name) + b": not a regular file (--force replaces only files and links)")
        k = self.last.get(name, 0)
        while True:
            k += 1
            candidate = _shard.numbered_name(name, k)
            if candidate in self.chosen:
                continue
            if self._takes(self._look(candidate)):
                self.last[name] = k
                self.chosen.add(candidate)
                return candidate

    def commit(self, source: bytes, name: bytes):
        """Gives the file its name: never over anything without --force."""
        target = os.path.join(os.fsencode(self.path), name)
        if self.force:
            if self._look(name) == "other":
                raise _Failure(self.show(name) + b": not a regular file (--force replaces only files and links)")
            os.replace(source, target)
            return
        try:
            os.link(source, target)
        except OSError as e:
            if e.errno == errno.EXDEV:  # the state folder on another file system
                temp = os.path.join(os.fsencode(self.path), b".txview-dask-%d.part" % os.getpid())
                shutil.copyfile(source, temp)
                try:
                    self.commit(temp, name)
                finally:
                    if os.path.lexists(temp):
                        os.unlink(temp)
                os.unlink(source)
                return
            if e.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP):
                raise _Failure(self.show(name) + b": " + os.strerror(e.errno).encode())
            if os.path.lexists(target):  # no links on this file system
                raise _Failure(self.show(name) + b": " + os.strerror(errno.EEXIST).encode())
            os.rename(source, target)
            return
        os.unlink(source)


class _Failure(Exception):
    """A failure of the output folder: one line, as txview gives it."""


def _make_folders(path: str) -> List[str]:
    """Makes the folder and those above it that are missing; those made."""
    made = []
    p = os.path.abspath(path)
    while not os.path.exists(p):
        made.append(p)
        p = os.path.dirname(p)
    for folder in reversed(made):
        os.mkdir(folder)
    return made


def _replay(folder: _Folder, journal: str, out: BinaryIO):
    """Gives the files of a commit their names: those of the journal whose
    file has not its name yet (an interrupted commit goes on from where it
    stopped)."""
    with open(journal, encoding="ascii") as f:
        entries = json.load(f)
    for source, name, size in entries:
        source, name = base64.b64decode(source), base64.b64decode(name)
        if os.path.lexists(source):
            folder.commit(source, name)
        out.write(b"wrote " + folder.show(name) + b" (%d bytes)\n" % size)
    out.flush()


def _run_extract(opts: Options, client, inputs, shards, progress) -> int:
    out_dir = opts.output or "."
    made = _make_folders(out_dir)
    state = _State(opts.state or os.path.join(out_dir, STATE_NAME), opts.resume)
    folder = _Folder(out_dir, opts.force)
    out, err = sys.stdout.buffer, sys.stderr.buffer
    journal = os.path.join(state.path, "commit.json")
    if opts.resume and os.path.exists(journal):
        _replay(folder, journal, out)
        state.remove()
        return 0
    chosen = []  # (source, name, size), in order

    def each(files, result):
        scratch = os.fsencode(result["scratch"]) if files else b""
        for scratch_name, safe_name, size in files:
            chosen.append((os.path.join(scratch, scratch_name), safe_name, size))

    status, stopped = _walk(opts, shards, _results(client, opts, shards, state, progress), _Inputs(inputs), err,
                            each)
    progress.clear()
    named = False
    if not stopped:
        try:
            entries = [(source, folder.choose(name), size) for source, name, size in chosen]
        except _Failure as e:
            err.write(b"txview: " + e.args[0] + b"\n")
            err.flush()
            status, entries = 2, None
        if entries is not None:
            temp = journal + ".part"
            with open(temp, "w", encoding="ascii") as f:
                json.dump([[base64.b64encode(s).decode(), base64.b64encode(n).decode(), z] for s, n, z in entries], f)
            os.rename(temp, journal)
            try:
                _replay(folder, journal, out)
            except _Failure as e:
                err.write(b"txview: " + e.args[0] + b"\n")
                return 2
            named = bool(entries)
            os.unlink(journal)
    state.remove()
    if not named:
        for folder_made in made:  # the folders made for a run that named no file
            try:
                os.rmdir(folder_made)
            except OSError:
                break
    return status


def run(opts: Options) -> int:
    """Runs list or extract over the cluster; the exit status (0, or 2 when
    a path failed). RunError when the run cannot be made."""
    if opts.command not in ("list", "extract"):
        raise RunError(f"{opts.command}: not a command of a cluster run (list, extract)")
    if opts.resume and opts.command == "list" and not (opts.output or opts.state):
        raise RunError("--resume needs the state of a run: give --state DIR or --output")
    inputs, shards = plan(opts.paths, opts.shard_size, opts.shard_bytes)
    on = sys.stderr.isatty() if opts.progress is None else opts.progress
    progress = _Progress(len(shards), sum(len(s.items) for s in shards), on)
    client = cluster = None
    try:
        if any(s.failure is None for s in shards):
            if opts.txview is None and opts.scheduler is None:
                # A local cluster runs this machine's txview.
                from txview import TxviewError, find_command
                try:
                    opts.txview = os.path.abspath(find_command())
                except TxviewError as e:
                    raise RunError(str(e)) from None
            try:
                client, cluster = _client(opts)
            except (OSError, TimeoutError) as e:
                raise RunError(f"{opts.scheduler or 'a local cluster'}: no cluster to run on ({e})") from None
        if opts.command == "list":
            return _run_list(opts, client, inputs, shards, progress)
        return _run_extract(opts, client, inputs, shards, progress)
    finally:
        progress.clear()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
