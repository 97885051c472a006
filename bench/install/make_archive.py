"""Writes the benchmark's engine archive: about 1 GiB in about 2,000 files,
half of them incompressible bytes from a seeded generator, half compressible
text, deflated with zipfile. The same seed gives the same archive.

    make_archive.py ZIP_PATH [TOTAL_MIB] [FILES]

Each file is generated and added in turn, so the tree is never on disk whole;
the archive is what a tree of these files zipped by zipfile would be.
"""
import random
import sys
import zipfile

WORDS = ("engine level shader texture mesh light shadow material audio input "
         "render frame buffer vertex index pipeline script actor world scene").split()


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


def main():
    path = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rng = random.Random(20261216)
    mean = total * 1024 * 1024 // files
    written = 0
    corpus = text_corpus(rng, 4 * 1024 * 1024)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        archive.writestr("VarnowEngine-9.9.9/bin/VarnowEngine.exe", b"MZ" + bytes(4094))
        for i in range(files):
            size = rng.randrange(mean // 2, mean * 3 // 2)
            folder = f"VarnowEngine-9.9.9/content/d{i % 40:02d}/s{i % 7}"
            if i % 2 == 0:
                archive.writestr(f"{folder}/blob{i:05d}.bin", rng.randbytes(size))
            else:
                archive.writestr(f"{folder}/text{i:05d}.txt", text_bytes(rng, corpus, size))
            written += size
    print(f"{files + 1} files, {written / 2**20:.0f} MiB, half random bytes and half text")


if __name__ == "__main__":
    main()
