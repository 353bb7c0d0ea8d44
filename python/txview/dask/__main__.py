"""python3 -m txview.dask list|extract [options] PATH... | --files-from FILE

txview list --json or txview extract spread over a Dask cluster: see
`python3 -m txview.dask --help`.
"""
from __future__ import annotations

import argparse
import os
import sys

USAGE = """\
python3 -m txview.dask list [--scheduler ADDRESS] [-o FILE] [options] PATH... | --files-from FILE
       python3 -m txview.dask extract [--scheduler ADDRESS] [-o DIR] [--force] [options] PATH... | --files-from FILE"""

DESCRIPTION = """\
txview list --json and txview extract over the workers of a Dask cluster.
The paths (each message of a Maildir folder, mbox files and other files as
they stand) are cut into shards; each shard is one txview call on a worker.
The output is that of txview --jobs 1 on one machine: list writes the same
JSON Lines, in the order of the paths; extract writes the same files under
the same names into DIR. The workers read the paths as they are named here,
so every worker must see them (and DIR, for extract) on storage they share,
and have txview. Without --scheduler a local cluster is started."""

EPILOG = """\
A worker that dies in the middle of a shard has it run again elsewhere;
nothing is lost or doubled. Finished shards are kept in a state folder
(--state; by default FILE.txview-dask beside the list's file, DIR/.txview-dask
in extract's folder) until the run has come to its end: a run interrupted
and started again with --resume does not run them again.

Exit status: 0 on success, 2 on any error: a path that failed (each is
reported once, as txview reports it), or a run that could not be made."""


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python3 -m txview.dask", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("command", choices=["list", "extract"], help="list: JSON Lines of the attachments; extract: "
                   "the attachments into a folder")
    p.add_argument("paths", nargs="*", metavar="PATH", help="files, mbox files, Maildir folders")
    p.add_argument("--files-from", metavar="FILE", help="the paths in FILE (- for standard input), one a line")
    p.add_argument("-0", "--null", action="store_true", help="--files-from: the paths are separated by NUL bytes")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster (tcp://host:8786); default: a "
                   "local cluster")
    p.add_argument("--workers", type=int, metavar="N", help="local cluster: worker processes (default: the "
                   "processors)")
    p.add_argument("--threads", type=int, default=1, metavar="N", help="local cluster: threads of each worker "
                   "(default 1)")
    p.add_argument("-o", "--output", metavar="FILE|DIR", help="list: the file to write (default: standard "
                   "output); extract: the folder (default: .)")
    p.add_argument("--keep-going", action="store_true", help="go on after a path that fails (exit status 2 at "
                   "the end)")
    p.add_argument("--force", action="store_true", help="extract: replace existing files and links")
    p.add_argument("--sync", action="store_true", help="extract: each file on the disk before it gets its name")
    p.add_argument("--type", metavar="ID|NAME", help="txview --type")
    p.add_argument("--charset", metavar="NAME", help="txview --charset")
    p.add_argument("--library", metavar="PATH", help="txview --library, on the workers")
    p.add_argument("--txview", metavar="PATH", help="the txview program on the workers (default: their $TXVIEW, "
                   "else txview on their PATH; a local cluster: this machine's)")
    p.add_argument("-j", "--jobs", type=int, default=1, metavar="N", help="txview --jobs of each shard (default 1: "
                   "give the workers as many threads as processors instead)")
    p.add_argument("--shard-size", type=int, default=None, metavar="N", help="paths in a shard (default 1000; files "
                   "taken as they stand, mbox files, also up to 16 MiB a shard)")
    p.add_argument("--state", metavar="DIR", help="the folder of the finished shards")
    p.add_argument("--resume", action="store_true", help="take up the finished shards of an interrupted run")
    p.add_argument("--progress", dest="progress", action="store_true", default=None,
                   help="a progress bar on standard error (default: when it is a terminal)")
    p.add_argument("--no-progress", dest="progress", action="store_false", help="no progress bar")
    return p


def read_paths(source: str, null: bool):
    if source == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(source, "rb") as f:
            data = f.read()
    return [p for p in data.split(b"\0" if null else b"\n") if p]


def main(argv=None) -> int:
    args = parser().parse_intermixed_args(argv)
    from txview import dask as run_dask

    prog = "txview.dask"
    if args.command == "extract" and args.output == "-":
        print(f"{prog}: extract writes into a folder (-o - is txview's own, on one machine)", file=sys.stderr)
        return 2
    paths = [os.fsencode(p) for p in args.paths]
    try:
        if args.files_from is not None:
            paths += read_paths(args.files_from, args.null)
    except OSError as e:
        print(f"{prog}: {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    if not paths:
        print(f"{prog}: no paths (give PATH... or --files-from FILE)", file=sys.stderr)
        return 2
    for name in ("workers", "threads", "jobs", "shard_size"):
        value = getattr(args, name)
        if value is not None and value < 1:
            print(f"{prog}: --{name.replace('_', '-')} takes a number from 1", file=sys.stderr)
            return 2
    txview_options = []
    for option in ("type", "charset", "library"):
        if getattr(args, option) is not None:
            txview_options += [f"--{option}", getattr(args, option)]
    opts = run_dask.Options(
        command=args.command, paths=paths, output=args.output, scheduler=args.scheduler, workers=args.workers,
        threads=args.threads, txview=args.txview, txview_options=txview_options, jobs=args.jobs,
        keep_going=args.keep_going, force=args.force, sync=args.sync,
        shard_size=args.shard_size or run_dask.DEFAULT_SHARD_SIZE, state=args.state, resume=args.resume,
        progress=args.progress)
    try:
        return run_dask.run(opts)
    except run_dask.RunError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{prog}: interrupted; the finished shards are kept (--resume takes them up)", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
