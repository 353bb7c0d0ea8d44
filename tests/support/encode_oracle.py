#!/usr/bin/env python3
"""Encodes seeded random data with encoders that are not ours, for the decoder
tests to decode line by line.

    encode_oracle.py FORMAT SEED COUNT

Prints COUNT samples, each as
    data <hex of the original bytes>
    alphabet <64 characters>      (own-alphabet formats only)
    line <one encoded line>       (as many as the encoder wrote)
    end
Formats: uu-binascii, uu-binascii-grave, uu-tool (sharutils uuencode),
own-alphabet (binascii uuencoding, then the characters mapped to a random
alphabet), xx-uuenview (uuenview -x), base64-binascii, base64-tool (coreutils
base64 at a random one of the widths it is used with), qp-binascii.
"""
import binascii
import random
import subprocess
import sys

EDGE_SIZES = [0, 1, 2, 3, 4, 44, 45, 46, 57, 58, 89, 90, 91, 135]
UU_ALPHABET = "".join(chr(c) for c in range(0x20, 0x60))


def sizes(rng, count):
    for i in range(count):
        yield EDGE_SIZES[i] if i < len(EDGE_SIZES) else rng.randrange(0, 700)


def random_bytes(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def text_like(rng, n):
    # Text the way quoted-printable meets it: printable runs, blanks and tabs
    # (also at line ends), "=" signs, eight-bit bytes and line breaks.
    pool = [b"a", b"Z", b"0", b" ", b"\t", b"=", b".", b"\n", b"\xe9", b"\x00", b"\xff", b"-"]
    return b"".join(rng.choice(pool) for _ in range(n))


def chunks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def between_begin_and_end(text):
    lines = text.decode("ascii").split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("begin "))
    stop = next(i for i in range(start + 1, len(lines)) if lines[i] == "end")
    return lines[start + 1:stop]


def encode(fmt, rng, data, tmpdir):
    if fmt == "uu-binascii":
        return [binascii.b2a_uu(c).decode().rstrip("\n") for c in chunks(data, 45)], None
    if fmt == "uu-binascii-grave":
        return [binascii.b2a_uu(c, backtick=True).decode().rstrip("\n") for c in chunks(data, 45)], None
    if fmt == "uu-tool":
        return between_begin_and_end(run(["uuencode", "sample.bin"], data)), None
    if fmt == "own-alphabet":
        alphabet = "".join(rng.sample([chr(c) for c in range(0x21, 0x7F)], 64))
        mapping = str.maketrans(UU_ALPHABET + "`", alphabet + alphabet[0])
        lines = [binascii.b2a_uu(c).decode().rstrip("\n").translate(mapping) for c in chunks(data, 45)]
        return lines, alphabet
    if fmt == "xx-uuenview":
        path = f"{tmpdir}/sample.bin"
        with open(path, "wb") as f:
            f.write(data)
        return between_begin_and_end(subprocess.run(["uuenview", "-x", path], stdout=subprocess.PIPE,
                                                    check=True).stdout), None
    if fmt == "base64-binascii":
        width = rng.choice([3, 48, 54, 57])
        return [binascii.b2a_base64(c, newline=False).decode() for c in chunks(data, width)], None
    if fmt == "base64-tool":
        width = rng.choice([76, 64, 72, 4])
        out = run(["base64", f"-w{width}"], data).decode().split("\n")
        return [l for l in out if l], None
    if fmt == "qp-binascii":
        return binascii.b2a_qp(data).decode("ascii").split("\n"), None
    raise SystemExit(f"unknown format {fmt}")


def main():
    import tempfile
    fmt, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    out = []
    with tempfile.TemporaryDirectory() as tmpdir:
        for n in sizes(rng, count):
            data = text_like(rng, n) if fmt.startswith("qp") else random_bytes(rng, n)
            lines, alphabet = encode(fmt, rng, data, tmpdir)
            out.append("data " + data.hex())
            if alphabet is not None:
                out.append("alphabet " + alphabet)
            out.extend("line " + l for l in lines)
            out.append("end")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
