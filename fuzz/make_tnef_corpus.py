#!/usr/bin/env python3
"""Writes the seeds of the TNEF harness into fuzz/corpus/tnef/: the streams
the TNEF tests write from the format's definition (tests/mailtext/
tnef_oracle.py): files with long, UTF-16 and code-page names, named and
multi-valued properties, the bytes in a property, an empty file, bodies
in compressed RTF, a stream cut short and records damaged. The output is
the same every run.
"""
import os
import sys

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "mailtext"))
import tnef_oracle  # noqa: E402

OUT = os.path.join(HERE, "corpus", "tnef")


def main():
    os.makedirs(OUT, exist_ok=True)
    for case in tnef_oracle.cases():
        with open(os.path.join(OUT, case.name), "wb") as f:
            f.write(case.data)


if __name__ == "__main__":
    main()
