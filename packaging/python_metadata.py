#!/usr/bin/env python3
"""Writes the metadata of the Python package (python/) as pip installs it:
its folder NAME-VERSION.dist-info, with METADATA and top_level.txt, made by
the package's own build backend, setuptools, through the hook that a
frontend asks for the metadata before it builds a wheel
(prepare_metadata_for_build_wheel). OUT is made anew with that folder in it;
nothing is written into the source. What setuptools says as it works is
shown only when it fails.

    python3 packaging/python_metadata.py PYTHON_SOURCE OUT
"""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import warnings


def main(source, out):
    out = os.path.abspath(out)
    said = io.StringIO()
    with tempfile.TemporaryDirectory() as scratch:
        try:
            with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said), warnings.catch_warnings():
                warnings.simplefilter("ignore")  # setuptools' notes on its own configuration
                os.chdir(source)
                from setuptools import build_meta
                name = build_meta.prepare_metadata_for_build_wheel(scratch)
        except (Exception, SystemExit) as e:
            sys.stderr.write(said.getvalue())
            sys.exit(f"python_metadata: {source}: {e}")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        shutil.copytree(os.path.join(scratch, name), os.path.join(out, name))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    main(sys.argv[1], sys.argv[2])
