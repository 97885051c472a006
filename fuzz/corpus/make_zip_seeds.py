#!/usr/bin/env python3
"""Writes the small archives that seed zip_extract_fuzzer (corpus/zip_extract).

The archives are committed; run this again only to change them. Each holds a
case that extraction must handle: folders and modes, names that try to leave
the target, names that meet the links the fuzzer puts in the target, a
symbolic-link entry, a path that is both a file and a folder, a name given
twice, a device name, a damaged checksum and a zip64 directory.
"""
import io
import pathlib
import stat
import warnings
import zipfile

HERE = pathlib.Path(__file__).resolve().parent / "zip_extract"
FIXED_TIME = (2024, 1, 1, 0, 0, 0)


def entry(name, mode=0o644, kind=stat.S_IFREG, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = method
    info.create_system = 3  # Unix, so the mode below counts
    info.external_attr = (kind | mode) << 16
    return info


def archive(name, entries, zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for info, data in entries:
            if zip64:
                with zf.open(info, "w", force_zip64=True) as out:
                    out.write(data)
            else:
                zf.writestr(info, data)
    (HERE / name).write_bytes(buffer.getvalue())
    return buffer.getvalue()


def main():
    # Names given twice are cases of their own here.
    warnings.filterwarnings("ignore", "Duplicate name")
    HERE.mkdir(parents=True, exist_ok=True)
    archive("plain.zip", [
        (entry("engine/"), b""),
        (entry("engine/VarnowEngine.exe", 0o755), b"MZ" + b"\0" * 30),
        (entry("engine/readme.txt", method=zipfile.ZIP_STORED), b"stored text\n"),
        (entry("engine/data/level.txt"), b"level " * 40),
    ])
    archive("escapes.zip", [
        (entry("../up.txt"), b"up"),
        (entry("/absolute.txt"), b"absolute"),
        (entry("C:\\drive.txt"), b"drive"),
        (entry("a\\..\\..\\back.txt"), b"back"),
        (entry("link/through.txt"), b"through a folder link"),
    ])
    archive("links.zip", [
        (entry("file_link"), b"in the place of a file link"),
        (entry("up/x.txt"), b"through the link up"),
        (entry("s", 0o777, stat.S_IFLNK), b"../../outside/kept.txt"),
        (entry("s"), b"a file over the link entry"),
    ])
    archive("clash.zip", [
        (entry("x"), b"file"),
        (entry("x/y"), b"file below the file"),
        (entry("same.txt"), b"first"),
        (entry("SAME.txt"), b"other case"),
        (entry("same.txt"), b"second"),
    ])
    archive("device.zip", [(entry("ok.txt"), b"ok"), (entry("nul.txt"), b"device")])
    damaged = bytearray(archive("crc.zip", [(entry("a.txt"), b"checked " * 20)]))
    # The central directory's CRC of the only entry, 16 bytes into its record.
    central = damaged.rfind(b"PK\x01\x02")
    damaged[central + 16] ^= 0xFF
    (HERE / "crc.zip").write_bytes(bytes(damaged))
    archive("zip64.zip", [(entry("big/a.txt"), b"zip64 " * 10), (entry("big/b.txt"), b"b")], zip64=True)


if __name__ == "__main__":
    main()
