"""The txview command from Python: attachments as typed records, extraction
into a folder or into memory, and a document's text.

txview reads text and mail (files, mbox files, Maildir folders) through the
txfilter library, which is 32-bit and cannot be loaded into a 64-bit Python;
this package runs the command as a child process and reads what it prints.

    import txview

    for a in txview.list_attachments("mail.mbox"):
        print(a.number, a.name, a.size, a.content_type)
    data = txview.extract_bytes("mail.mbox", "2.1")
    txview.extract("mail.mbox", "out")

Errors of the command come out as TxviewError, with its one-line message
and its exit status.
"""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import threading
from dataclasses import dataclass, field, fields
from typing import IO, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

__all__ = [
    "Attachment", "CommandNotFound", "Extracted", "Txview", "TxviewError", "extract", "extract_bytes",
    "find_command", "list_attachments", "view",
]
__version__ = "0.3.0"

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The note txview gives on standard error, with status 0, for a text
# without attachments: not an error.
_NO_ATTACHMENTS = ": no attachments"


class TxviewError(Exception):
    """The command failed: message is its (first) error line without the
    leading "txview: ", status its exit status, lines every error line it
    gave (several under keep_going)."""

    def __init__(self, message: str, status: Optional[int] = None, lines: Sequence[str] = (),
                 command: Sequence[str] = ()):
        super().__init__(message)
        self.message = message
        self.status = status
        self.lines = list(lines) or [message]
        self.command = list(command)

    def __str__(self) -> str:
        return self.message if self.status is None else f"{self.message} (exit status {self.status})"


class CommandNotFound(TxviewError):
    """No txview program was found where it was looked for."""


@dataclass(frozen=True)
class Attachment:
    """One attachment as `txview list --json` describes it."""

    file: str                   # the input as named: a file, an mbox, a Maildir folder
    message: int                # 1, 2, ... in a mailbox; 1 for a text that is none
    index: int                  # 1, 2, ... within its message
    name: Optional[str]         # decoded, None when the attachment has none
    safe_name: str              # the file name extract writes it under (before numbering)
    encoding: str               # uuencode, xxencode, base64, table, ...
    size: Optional[int]         # decoded size in bytes, None when unknown
    content_type: Optional[str] = None
    charset: Optional[str] = None
    disposition: Optional[str] = None
    inline_text: bool = False   # a text part that view shows in its place
    parts: Tuple[str, ...] = ()  # the part files a numbered set spans
    extra: dict = field(default_factory=dict, compare=False, repr=False)  # fields of a newer txview

    @property
    def number(self) -> str:
        """MESSAGE.INDEX, as extract -n takes it (for a file that is no
        mailbox too)."""
        return f"{self.message}.{self.index}"

    @classmethod
    def from_json(cls, line: Union[str, bytes]) -> "Attachment":
        """A record from one line of `txview list --json`. Bytes that are
        not UTF-8 (a file name's) are kept as os.fsdecode keeps them."""
        if isinstance(line, bytes):
            line = line.decode("utf-8", "surrogateescape")
        record = json.loads(line)
        known = {f.name for f in fields(cls)} - {"extra"}
        values = {k: v for k, v in record.items() if k in known}
        values["parts"] = tuple(values.get("parts") or ())
        return cls(**values, extra={k: v for k, v in record.items() if k not in known})


@dataclass(frozen=True)
class Extracted:
    """A file extract wrote: its path (the folder joined with its name) and
    its size in bytes."""

    path: str
    size: int


def _source_tree_command() -> Optional[str]:
    """build/bin/txview of the source tree this package lies in, if built."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidate = os.path.join(os.path.dirname(os.path.dirname(here)), "build", "bin", "txview")
    return candidate if os.access(candidate, os.X_OK) else None


def find_command(command: Optional[Path] = None, *, source_tree: bool = False) -> str:
    """The txview program to run: command when given (a path, or a name
    looked up on PATH), else $TXVIEW, else (with source_tree) the build
    tree's build/bin/txview beside this package, else txview on PATH."""
    if command is not None:
        command = os.fsdecode(command)
        where = "given"
    elif os.environ.get("TXVIEW"):
        command, where = os.environ["TXVIEW"], "TXVIEW"
    else:
        found = _source_tree_command() if source_tree else None
        if found:
            return found
        command, where = "txview", "PATH"
    if os.sep in command:
        if os.path.isfile(command) and os.access(command, os.X_OK):
            return command
        raise CommandNotFound(f"{command} ({where}): not an executable file")
    found = shutil.which(command)
    if found is None:
        raise CommandNotFound(f"{command}: not found on PATH (install txview, or set TXVIEW)")
    return found


def _paths(paths: Iterable[Path]) -> List[bytes]:
    out = []
    for p in paths:
        b = os.fsencode(p)
        if b"\0" in b:
            raise ValueError(f"a path with a NUL byte: {b!r}")
        out.append(b)
    return out


def _error_lines(stderr: bytes) -> Tuple[List[str], List[str]]:
    """(notes, errors) of what the command gave on standard error."""
    notes, errors = [], []
    for line in stderr.decode("utf-8", "replace").splitlines():
        (notes if line.endswith(_NO_ATTACHMENTS) else errors).append(line)
    return notes, errors


def _strip(line: str) -> str:
    return line[len("txview: "):] if line.startswith("txview: ") else line


class _Run:
    """One run of the command: what goes to its standard input is fed from a
    thread, standard error is drained by another, so that neither side waits
    on a full pipe."""

    def __init__(self, argv: List[str], stdin_data: Optional[bytes], env):
        self.argv = argv
        self.stderr = b""
        try:
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        except OSError as e:
            raise CommandNotFound(f"{argv[0]}: {e.strerror}") from None
        self._threads = [threading.Thread(target=self._drain, daemon=True)]
        if stdin_data is not None:
            self._threads.append(threading.Thread(target=self._feed, args=(stdin_data,), daemon=True))
        for t in self._threads:
            t.start()

    def _drain(self):
        self.stderr = self.proc.stderr.read()

    def _feed(self, data: bytes):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass

    @property
    def stdout(self) -> IO[bytes]:
        return self.proc.stdout

    def finish(self) -> Tuple[int, List[str]]:
        """Waits for the end; (status, notes). A failure raises TxviewError."""
        status = self.proc.wait()
        for t in self._threads:
            t.join()
        self.proc.stdout.close()
        notes, errors = _error_lines(self.stderr)
        if status != 0:
            if not errors:
                errors = [f"txview ended with status {status}" if status > 0 else
                          f"txview ended by signal {-status}"]
            raise TxviewError(_strip(errors[0]), status, [_strip(e) for e in errors], self.argv)
        return status, notes

    def stop(self):
        """Ends the command early (the caller stopped reading)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        for t in self._threads:
            t.join()
        self.proc.stdout.close()


class Txview:
    """The txview command, found once, with options for every run.

    command: the program (default: find_command's choice); source_tree: look
    for the build tree's txview too; library: the filter library to load;
    file_type, charset: as txview's --type and --charset."""

    def __init__(self, command: Optional[Path] = None, *, source_tree: bool = False, library: Optional[Path] = None,
                 file_type: Optional[Union[str, int]] = None, charset: Optional[str] = None, env=None):
        self.command = find_command(command, source_tree=source_tree)
        self.options: List[str] = []
        if library is not None:
            self.options += ["--library", os.fsdecode(library)]
        if file_type is not None:
            self.options += ["--type", str(file_type)]
        if charset is not None:
            self.options += ["--charset", charset]
        self.env = env
        self._help: Optional[str] = None

    def __repr__(self) -> str:
        return f"Txview({self.command!r})"

    # --- What the command offers --------------------------------------------

    def help(self) -> str:
        if self._help is None:
            r = subprocess.run([self.command, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=self.env)
            self._help = r.stdout.decode("utf-8", "replace")
        return self._help

    def version(self) -> str:
        r = subprocess.run([self.command, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        if r.returncode != 0:
            raise TxviewError(_strip(r.stderr.decode("utf-8", "replace").strip()), r.returncode)
        return r.stdout.decode("utf-8", "replace").strip()

    def supports(self, option: str) -> bool:
        """Whether this txview knows an option (read from its --help)."""
        return option in self.help()

    # --- Runs -----------------------------------------------------------------

    def _argv(self, command: str, paths: Sequence[Path], files_from, files_from_file, null: bool,
              keep_going: bool, extra: Sequence[str]) -> Tuple[List[str], Optional[bytes]]:
        argv = [self.command, command, *self.options, *extra]
        if keep_going:
            argv.append("--keep-going")
        stdin = None
        if files_from is not None:
            if isinstance(files_from, (str, bytes, os.PathLike)):
                raise TypeError("files_from takes an iterable of paths; a file of paths is files_from_file")
            stdin = b"".join(p + b"\0" for p in _paths(files_from))
            argv += ["--files-from", "-", "-0"]
        elif files_from_file is not None:
            argv += ["--files-from", os.fsdecode(files_from_file)] + (["-0"] if null else [])
        if paths:
            argv += ["--", *(os.fsdecode(p) for p in _paths(paths))]
        elif files_from is None and files_from_file is None:
            raise ValueError("no input: give paths, files_from or files_from_file")
        return argv, stdin

    def list(self, *paths: Path, files_from: Optional[Iterable[Path]] = None,
             files_from_file: Optional[Path] = None, null: bool = False, jobs: Optional[int] = None,
             keep_going: bool = False) -> Iterator[Attachment]:
        """The attachments of the inputs, one Attachment at a time, as the
        command prints them. files_from: paths handed over on standard input
        (any number); files_from_file: a file of paths, one a line, or
        NUL-separated with null. A failure raises TxviewError once the
        records before it have been given."""
        extra = ["--json"] + (["--jobs", str(jobs)] if jobs else [])
        argv, stdin = self._argv("list", paths, files_from, files_from_file, null, keep_going, extra)
        return self._records(argv, stdin)

    def _records(self, argv: List[str], stdin: Optional[bytes]) -> Iterator[Attachment]:
        run = _Run(argv, stdin, self.env)
        done = False
        try:
            for line in run.stdout:
                yield Attachment.from_json(line)
            done = True
        finally:
            if not done:
                run.stop()
        run.finish()

    def extract(self, *paths: Path, output: Path = ".", number: Optional[str] = None, name: Optional[str] = None,
                force: bool = False, sync: bool = False, jobs: Optional[int] = None,
                files_from: Optional[Iterable[Path]] = None, files_from_file: Optional[Path] = None,
                null: bool = False, keep_going: bool = False) -> List[Extracted]:
        """Writes the attachments (all, the one numbered N or M.N, or those
        named name) into the folder output; the files written, in order.
        Names are made safe and nothing is replaced without force: see
        txview(1)."""
        extra = ["-o", os.fsdecode(output)]
        if number is not None:
            extra += ["-n", str(number)]
        if name is not None:
            extra += ["--name", name]
        extra += (["--force"] if force else []) + (["--sync"] if sync else [])
        extra += ["--jobs", str(jobs)] if jobs else []
        argv, stdin = self._argv("extract", paths, files_from, files_from_file, null, keep_going, extra)
        run = _Run(argv, stdin, self.env)
        out = run.stdout.read()
        run.finish()
        written = []
        for line in out.decode("utf-8", "surrogateescape").splitlines():
            if line.startswith("wrote ") and line.endswith(" bytes)"):
                path, _, size = line[len("wrote "):-len(" bytes)")].rpartition(" (")
                written.append(Extracted(path, int(size)))
        return written

    def extract_bytes(self, path: Path, number: Optional[str] = None, name: Optional[str] = None) -> bytes:
        """The decoded bytes of one attachment, chosen by number (N, or M.N
        as Attachment.number gives it) or by name."""
        if (number is None) == (name is None):
            raise ValueError("choose the attachment by number or by name")
        extra = ["-o", "-"] + (["-n", str(number)] if number is not None else ["--name", name])
        argv, _ = self._argv("extract", [path], None, None, False, False, extra)
        run = _Run(argv, None, self.env)
        data = run.stdout.read()
        run.finish()
        return data

    def view(self, *paths: Path, raw: bool = False, files_from: Optional[Iterable[Path]] = None,
             files_from_file: Optional[Path] = None, null: bool = False, keep_going: bool = False) -> str:
        """The document as a reader is shown it, in UTF-8 (with raw, the
        filter's lines as they stand: the raw header and the MIME structure
        too)."""
        argv, stdin = self._argv("view", paths, files_from, files_from_file, null, keep_going,
                                 ["--raw"] if raw else [])
        run = _Run(argv, stdin, self.env)
        out = run.stdout.read()
        run.finish()
        return out.decode("utf-8", "surrogateescape")


_default: Optional[Txview] = None


def _txview() -> Txview:
    global _default
    if _default is None:
        _default = Txview()
    return _default


def list_attachments(*paths: Path, **options) -> Iterator[Attachment]:
    """Txview().list(...) with the command find_command finds."""
    return _txview().list(*paths, **options)


def extract(*paths: Path, **options) -> List[Extracted]:
    """Txview().extract(...) with the command find_command finds."""
    return _txview().extract(*paths, **options)


def extract_bytes(path: Path, number: Optional[str] = None, name: Optional[str] = None) -> bytes:
    """Txview().extract_bytes(...) with the command find_command finds."""
    return _txview().extract_bytes(path, number, name)


def view(*paths: Path, **options) -> str:
    """Txview().view(...) with the command find_command finds."""
    return _txview().view(*paths, **options)
