#!/usr/bin/env python3
"""The include rules of the source tree, and its build lists.

The filter's folders are layers, listed below from the bottom up with the
folders each one builds on. A file may include headers of its own folder,
of the layers its folder builds on (and theirs, down to the bottom) and
the public header; never of a layer above it or beside it. The host kit,
txview and the examples use only the public header (txview also the host
kit), as a real host does. The tests, benchmarks and fuzz harnesses may include
anything, but no folder may come back to itself through the includes of
others. Every quoted include names its file from the source root
("codec/encoded_line.h"); the public header is "txfilter.h" (include/).
The build lists name their sources one by one, so every .c and .cpp file
must be named in a CMakeLists.txt of its folder or of one above it.

    tests/check_layers.py [ROOT]        check; exit status 1 and one line
                                        per fault when a rule is broken
    tests/check_layers.py --fix [ROOT]  first rewrite every quoted include
                                        that does not name its file from
                                        the root, where only one file can
                                        be meant, and sort each run of them

ROOT defaults to the folder above this script's.
"""

import os
import re
import sys

# The filter, bottom up: each folder and the folders it builds on.
LAYERS = [
    ("platform", []),  # global memory, the failure hook, processor features
    ("core", ["platform"]),  # the instance, the stream, the reader, snapshots
    ("text", ["core"]),  # line cutting, line output, the UTF-16 reader
    ("codec", ["core"]),  # decode tables and the line decoders
    ("mail", ["text", "codec"]),  # mail fields and the MIME rules
    ("scan", ["text", "codec", "mail"]),  # the line reader's decisions
    ("read", ["scan"]),  # the read loop and the announcement
    ("attach", ["scan"]),  # the attachment stream, its pages and part sets
    ("entry", ["read", "attach"]),  # every exported entry point
]
PUBLIC = "include"
# Outside the filter: the folders each may include besides its own and the
# public header; None for any.
OUTSIDE = {
    "base": [],  # UTF-8 and its visible form, the SSE2 test
    "host": ["base"],  # the host kit
    "mailtext": ["base"],  # mail as text, knowing neither the filter nor the host kit
    "reader": ["host", "mailtext", "base"],  # a text through the filter with its mail's structure
    "cli": ["reader", "host", "mailtext", "base"],  # txview's command line
    # minimal_host.c from the public header alone, trace_host.cpp over the host kit
    "examples": ["host", "base"],
    "tests": None,
    "bench": None,
    "fuzz": None,
}
SOURCE_SUFFIXES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed_folders():
    """Each folder and the set of folders it may include, or None for any."""
    allowed = {PUBLIC: {PUBLIC}}
    for folder, uses in LAYERS:
        below = {folder, PUBLIC}
        for used in uses:
            if used not in allowed:
                raise SystemExit(f"layer {folder} builds on {used}, which is not below it")
            below |= allowed[used]
        allowed[folder] = below
    for folder, uses in OUTSIDE.items():
        allowed[folder] = None if uses is None else {folder, PUBLIC, *uses}
    return allowed


def source_files(root):
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root)
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")) and d != "__pycache__")
        if rel_top == ".":
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel_top, name))


def folder_of(path):
    return path.split(os.sep)[0]


def resolve(root, name):
    """The file an include names from the root (or the public folder), or None."""
    if ".." in name.split("/"):
        return None
    for base in ("", PUBLIC):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root):
    """Every broken rule, one line each."""
    allowed = allowed_folders()
    faults = []
    edges = {}  # folder -> {included folder: first place}
    for path in source_files(root):
        folder = folder_of(path)
        if folder not in allowed:
            faults.append(f"{path}: folder {folder} has no place among the layers (tests/check_layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            where = f"{path}:{number}"
            name = match.group(1)
            target = resolve(root, name)
            if target is None:
                faults.append(f'{where}: "{name}" does not name a file from the source root')
                continue
            to = folder_of(target)
            if to == folder:
                continue
            edges.setdefault(folder, {}).setdefault(to, where)
            if allowed[folder] is not None and to not in allowed[folder]:
                how = "above" if to in allowed and allowed[to] is not None and folder in allowed[to] else "beside"
                if to not in allowed:
                    how = "outside"
                faults.append(f'{where}: {folder}/ includes "{name}" of {to}/, which lies {how} it')
    faults += cycles(edges)
    faults += unlisted(root)
    return faults


def unlisted(root):
    """A fault for each .c or .cpp file that no build list of its folder or above names."""
    lists = {}
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        if "CMakeLists.txt" in files:
            with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
                lists[os.path.normpath(os.path.relpath(top, root))] = f.read()
    faults = []
    for path in source_files(root):
        if not path.endswith((".c", ".cpp")):
            continue
        named = re.compile(r"(^|[\s/(])" + re.escape(os.path.basename(path)) + r"($|[\s)])", re.M)
        folder = os.path.dirname(path)
        while True:
            if named.search(lists.get(folder or ".", "")):
                break
            if not folder:
                faults.append(f"{path}: no CMakeLists.txt of its folder or above names it")
                break
            folder = os.path.dirname(folder)
    return faults


def cycles(edges):
    """A fault for each folder that its includes lead back to."""
    faults = []
    seen = set()
    for start in sorted(edges):
        stack = [(start, [start])]
        while stack:
            folder, path = stack.pop()
            for to in sorted(edges.get(folder, {})):
                if to == start:
                    ring = path + [start]
                    key = frozenset(ring)
                    if key not in seen:
                        seen.add(key)
                        first = edges[ring[0]][ring[1]]
                        faults.append(f"{first}: the includes go round in a circle: {' -> '.join(ring)}")
                elif to not in path:
                    stack.append((to, path + [to]))
    return faults


def fix(root):
    """Rewrites quoted includes to name their files from the root; answers the files changed."""
    everything = list(source_files(root))
    changed = []
    for path in everything:
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as f:
            lines = f.readlines()
        out = list(lines)
        rewritten = set()
        for i, line in enumerate(lines):
            match = INCLUDE.match(line)
            if not match or resolve(root, match.group(1)) is not None:
                continue
            name = match.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(os.path.join(root, beside)):
                meant = [beside]
            else:
                tail = os.path.normpath(name).lstrip("./")
                meant = [p for p in everything if p == tail or p.endswith(os.sep + tail)]
            if len(meant) == 1:
                shown = "txfilter.h" if meant[0] == os.path.join(PUBLIC, "txfilter.h") else meant[0]
                out[i] = line[: match.start(1)] + shown.replace(os.sep, "/") + line[match.end(1) :]
                rewritten.add(i)
        out = sort_runs(out, path, rewritten)
        if out != lines:
            with open(full, "w", encoding="utf-8") as f:
                f.writelines(out)
            changed.append(path)
    return changed


def sort_runs(lines, path, rewritten):
    """Each run of adjacent quoted includes with a rewritten one in it in
    order, a file's own header first."""
    own = os.path.splitext(path)[0].replace(os.sep, "/") + ".h"
    out = []
    run = []
    for i, line in enumerate(lines + [None]):
        if line is not None and INCLUDE.match(line):
            run.append((i, line))
            continue
        if any(j in rewritten for j, _ in run):
            run.sort(key=lambda r: (INCLUDE.match(r[1]).group(1) != own, INCLUDE.match(r[1]).group(1)))
        out += [l for _, l in run]
        run = []
        if line is not None:
            out.append(line)
    return out


def main(argv):
    args = argv[1:]
    repair = "--fix" in args
    args = [a for a in args if a != "--fix"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if repair:
        for path in fix(root):
            print(f"rewrote {path}")
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
