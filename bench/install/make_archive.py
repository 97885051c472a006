"""Writes an engine archive for the install benchmarks, deflated with zipfile,
about 1 GiB in about 2,000 files. The same seed gives the same archive.

    make_archive.py ZIP_PATH [TOTAL_MIB] [FILES] [--kind mixed|incompressible]

mixed (the default): half of the files incompressible bytes from a seeded
generator, half text that deflates well.

incompressible: about 60 % of the bytes random, about 25 % binary data the
way an engine keeps meshes and lookup tables (fixed-size records with
counters, coarse coordinates, small enums and palette colours beside random
fields, and tables of small integers; these deflate to about half), the rest
text. Most of the archive does not shrink, so it takes about as long to fetch
as the tree is large.

Each file is generated and added in turn, so the tree is never on disk whole;
the archive is what a tree of these files zipped by zipfile would be. Prints
one line that says what it wrote.
"""
import argparse
import random
import zipfile
from array import array

SEED = 20261216
WORDS = ("engine level shader texture mesh light shadow material audio input "
         "render frame buffer vertex index pipeline script actor world scene").split()

# Byte maps for bytes.translate, which turns random bytes into small values fast.
LOW_4_BITS = bytes(b % 16 for b in range(256))
LOW_3_BITS = bytes(b % 8 for b in range(256))
LOW_2_BITS = bytes(b % 4 for b in range(256))
LOW_6_BITS = bytes(b % 64 for b in range(256))

# Shares of the incompressible kind's bytes.
SHARES = {"random": 0.60, "binary": 0.25, "text": 0.15}
RECORD_SIZE = 32


def text_corpus(rng, size):
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(12)) + f" {rng.randrange(10**6)}\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def text_bytes(rng, corpus, size):
    # A window of a shared corpus at a random place, repeated when the file is larger.
    start = rng.randrange(len(corpus))
    piece = corpus[start:] + corpus[:start]
    return (piece * (size // len(piece) + 1))[:size]


def records(rng, count):
    """`count` records of 32 bytes, little-endian: a running id, three float
    coordinates whose high bytes fall on a coarse grid and whose low half is
    noise, two random texture coordinates, a material (0-7), flags (0-3) and
    two zero bytes, a colour from a palette of 16, and four zero bytes.
    Deflate leaves about 60 % of them."""
    out = bytearray(RECORD_SIZE * count)
    first = rng.randrange(1 << 24)
    ids = array("I", range(first, first + count))
    if ids.itemsize != 4:
        raise SystemExit("make_archive.py: this Python's array('I') is not 32 bits wide")
    ids = ids.tobytes()  # the machine's order; the benchmark runs on little-endian ones
    for byte in range(4):
        out[byte::RECORD_SIZE] = ids[byte::4]
    for axis in range(3):
        at = 4 + 4 * axis
        out[at::RECORD_SIZE] = rng.randbytes(count)
        out[at + 1::RECORD_SIZE] = rng.randbytes(count)
        out[at + 2::RECORD_SIZE] = rng.randbytes(count).translate(LOW_4_BITS)
        out[at + 3::RECORD_SIZE] = b"\x41" * count
    for byte in range(4):
        out[16 + byte::RECORD_SIZE] = rng.randbytes(count)
    out[20::RECORD_SIZE] = rng.randbytes(count).translate(LOW_3_BITS)
    out[21::RECORD_SIZE] = rng.randbytes(count).translate(LOW_2_BITS)
    palette = [rng.randbytes(4) for _ in range(16)]
    colour = rng.randbytes(count).translate(LOW_4_BITS)
    for byte in range(4):
        out[24 + byte::RECORD_SIZE] = colour.translate(bytes(palette[b % 16][byte] for b in range(256)))
    return out


def small_integers(rng, count):
    """`count` 16-bit values from 0 to 63; deflate leaves about half."""
    out = bytearray(2 * count)
    out[0::2] = rng.randbytes(count).translate(LOW_6_BITS)
    return out


def binary_bytes(rng, size):
    """A header, then blocks of records and tables of small integers by turns,
    each 16 to 256 KiB, cut at `size`."""
    out = bytearray(b"VBIN\x01\x00\x00\x00")
    while len(out) < size:
        block = rng.randrange(16 * 1024, 256 * 1024)
        if rng.random() < 0.7:
            out += records(rng, block // RECORD_SIZE)
        else:
            out += small_integers(rng, block // 2)
    return bytes(out[:size])


def draw_size(rng, mean):
    return rng.randrange(mean // 2, mean * 3 // 2)


def write_mixed(archive, rng, files, mean, corpus):
    written = 0
    for i in range(files):
        size = draw_size(rng, mean)
        folder = f"VarnowEngine-9.9.9/content/d{i % 40:02d}/s{i % 7}"
        if i % 2 == 0:
            archive.writestr(f"{folder}/blob{i:05d}.bin", rng.randbytes(size))
        else:
            archive.writestr(f"{folder}/text{i:05d}.txt", text_bytes(rng, corpus, size))
        written += size
    return written, "half random bytes and half text"


def write_incompressible(archive, rng, files, mean, corpus):
    written = {kind: 0 for kind in SHARES}
    total = 0
    for i in range(files):
        size = draw_size(rng, mean)
        total += size
        # The kind furthest below its share once this file is counted, so the
        # shares hold to within one file at every point of the archive.
        kind = max(SHARES, key=lambda k: SHARES[k] * total - written[k])
        written[kind] += size
        folder = f"VarnowEngine-9.9.9/content/d{i % 40:02d}/s{i % 7}"
        if kind == "random":
            archive.writestr(f"{folder}/pack{i:05d}.pak", rng.randbytes(size))
        elif kind == "binary":
            archive.writestr(f"{folder}/mesh{i:05d}.bin", binary_bytes(rng, size))
        else:
            archive.writestr(f"{folder}/text{i:05d}.txt", text_bytes(rng, corpus, size))
    shares = ", ".join(f"{100 * written[k] / total:.0f} % {k}" for k in SHARES)
    return total, f"{shares} bytes"


KINDS = {"mixed": write_mixed, "incompressible": write_incompressible}


def main():
    parser = argparse.ArgumentParser(description="Writes an engine archive for the install benchmarks.")
    parser.add_argument("zip_path")
    parser.add_argument("total_mib", nargs="?", type=int, default=1024)
    parser.add_argument("files", nargs="?", type=int, default=2000)
    parser.add_argument("--kind", choices=sorted(KINDS), default="mixed")
    args = parser.parse_args()
    if args.total_mib < 1 or args.files < 1:
        parser.error("TOTAL_MIB and FILES must be at least 1")

    rng = random.Random(SEED)
    mean = args.total_mib * 1024 * 1024 // args.files
    corpus = text_corpus(rng, 4 * 1024 * 1024)
    with zipfile.ZipFile(args.zip_path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        archive.writestr("VarnowEngine-9.9.9/bin/VarnowEngine.exe", b"MZ" + bytes(4094))
        written, what = KINDS[args.kind](archive, rng, args.files, mean, corpus)
    print(f"{args.files + 1} files, {written / 2**20:.0f} MiB, {what}")


if __name__ == "__main__":
    main()
