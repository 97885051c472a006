#!/usr/bin/env python3
"""Builds a distribution site from a folder of archives and changelogs.

    publish_site.py publish SOURCE OUT [--key KEY.pem] [--sequence N] [--offline]
    publish_site.py public-key KEY.pem

SOURCE holds the publication:

    engine/<version>.zip        the engine's archives
    launcher/<version>.zip      the launcher's archives (the folder may be absent)
    changelogs/<version>.txt    the engine's changelogs, UTF-8 (the folder may be absent)

publish writes the whole site into OUT: status.txt; downloads/varnow-engine/
with versions.txt and the archives; changelogs/varnow-engine/;
downloads/varnow-launcher/ with versions.txt and the archives; and
downloads/varnow-engine/_meta/index.json, which gives the size and SHA-256 of
every archive of the site. With --key, index.json.sig beside it holds the
Ed25519 signature of index.json's bytes. A site already in OUT is replaced
whole, and its sequence number plus one becomes the new one unless --sequence
names another, which may not be lower. --offline makes the status text say the
server is offline.

public-key prints the base64 of KEY.pem's raw 32-byte public key, the value of
the launcher build's VARNOW_SIGNING_KEY. Keys are made with
`openssl genpkey -algorithm ed25519 -out KEY.pem`.
"""

import argparse
import base64
import functools
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import typing
import zipfile

ENGINE_DOWNLOADS = pathlib.PurePosixPath("downloads/varnow-engine")
LAUNCHER_DOWNLOADS = pathlib.PurePosixPath("downloads/varnow-launcher")
ENGINE_CHANGELOGS = pathlib.PurePosixPath("changelogs/varnow-engine")
INDEX = ENGINE_DOWNLOADS / "_meta" / "index.json"
SIGNATURE = INDEX.with_name("index.json.sig")
SITE_ENTRIES = {"status.txt", "downloads", "changelogs"}

# Every Ed25519 SubjectPublicKeyInfo in DER is this prefix and the raw key.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")
ED25519_SIGNATURE_SIZE = 64

# A version must reach the launcher as the same text and the same file name:
# its catalogue readers strip white space, quotes and a leading "v" and refuse
# slashes and colons, and the name is put into a URL unescaped. A leading digit
# and these characters leave nothing for them to change.
VERSION_PATTERN = re.compile(r"[0-9][0-9A-Za-z+_-]*(\.[0-9A-Za-z+_-]+)*")

COPY_CHUNK = 1 << 20


class PublishError(Exception):
    pass


def catalogue_key(version):
    return [int(part) if part.isascii() and part.isdigit() else part for part in version.split(".")]


def catalogue_compare(a, b):
    """-1, 0 or 1 in the launcher's catalogue order; None when the two have no order."""
    key_a, key_b = catalogue_key(a), catalogue_key(b)
    for x, y in zip(key_a, key_b):
        if x == y:
            continue
        if type(x) is not type(y):
            return None
        return -1 if x < y else 1
    return (len(key_a) > len(key_b)) - (len(key_a) < len(key_b))


def in_catalogue_order(versions, what):
    # The launcher's catalogue readers fail as a whole on one pair without an
    # order, so such a pair would hide every version of the catalogue.
    for i, a in enumerate(versions):
        for b in versions[i + 1 :]:
            if catalogue_compare(a, b) is None:
                raise PublishError(
                    f"{what}: versions {a} and {b} cannot both be offered: "
                    "the launcher cannot tell which of them is newer"
                )
    return sorted(versions, key=functools.cmp_to_key(catalogue_compare))


def versioned_files(folder, suffix, required):
    """{version: path} for the files of folder, each named <version><suffix>."""
    if not folder.exists() and not required:
        return {}
    if not folder.is_dir():
        raise PublishError(f"{folder}: {'no such folder' if not folder.exists() else 'not a folder'}")
    found = {}
    for path in sorted(folder.iterdir()):
        if not path.name.endswith(suffix) or not path.is_file():
            raise PublishError(f"{path}: expected only <version>{suffix} files here")
        version = path.name[: -len(suffix)]
        if not VERSION_PATTERN.fullmatch(version):
            raise PublishError(
                f"{path}: '{version}' is not a version (it must start with a digit and hold only "
                "letters, digits and . + _ -, with no empty part between dots)"
            )
        found[version] = path
    return found


def check_archives(archives):
    for path in archives.values():
        if not zipfile.is_zipfile(path):
            raise PublishError(f"{path} is not a zip archive")


def check_changelogs(changelogs):
    for path in changelogs.values():
        try:
            text = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError as error:
            raise PublishError(f"{path} is not UTF-8 text: {error}") from None
        if not text.strip():
            raise PublishError(f"{path} is blank; the launcher shows no changelog for a blank text")


def run_openssl(arguments, what):
    try:
        result = subprocess.run(["openssl", *arguments], capture_output=True, check=False)
    except FileNotFoundError:
        raise PublishError("the openssl command is not installed") from None
    if result.returncode != 0:
        reason = result.stderr.decode(errors="replace").strip().splitlines()
        raise PublishError(f"{what}: {reason[0] if reason else 'openssl failed'}")
    return result.stdout


def raw_public_key(key):
    if not key.is_file():
        raise PublishError(f"cannot read the key {key}: no such file")
    der = run_openssl(
        ["pkey", "-in", str(key), "-pubout", "-outform", "DER"], f"cannot read the private key {key}"
    )
    if len(der) != len(ED25519_SPKI_PREFIX) + 32 or not der.startswith(ED25519_SPKI_PREFIX):
        raise PublishError(f"{key} is not an Ed25519 key")
    return der[len(ED25519_SPKI_PREFIX) :]


def current_sequence(out):
    index = out / INDEX
    if not index.exists():
        return None
    try:
        sequence = json.loads(index.read_bytes().decode("utf-8"))["sequence"]
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise PublishError(f"cannot read the sequence number of {index}: {error!r}") from None
    if type(sequence) is not int or sequence < 1:
        raise PublishError(f"cannot read the sequence number of {index}: {sequence!r} is not a whole number ≥ 1")
    return sequence


def next_sequence(out, requested):
    try:
        current = current_sequence(out)
    except PublishError:
        # A damaged index leaves the publisher to say where numbering goes on.
        if requested is None:
            raise
        return requested
    if requested is None:
        return 1 if current is None else current + 1
    if current is not None and requested < current:
        raise PublishError(
            f"--sequence {requested} is lower than the site's current sequence {current}; "
            "a site's sequence may never go down"
        )
    return requested


def check_out(out):
    if not out.exists():
        return
    if not out.is_dir():
        raise PublishError(f"{out} is not a folder")
    # The old site is replaced whole, so a folder of anything else is refused
    # rather than thrown away.
    strangers = sorted(entry.name for entry in out.iterdir() if entry.name not in SITE_ENTRIES)
    if strangers:
        raise PublishError(f"{out} holds {', '.join(strangers)}, which is not part of a site; choose an empty folder")


def write_text(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8", newline="\n")


def write_versions(folder, title, versions):
    write_text(folder / "versions.txt", f"# {title} versions offered by this server\n" + "".join(v + "\n" for v in versions))


def copy_and_hash(source, target):
    digest = hashlib.sha256()
    size = 0
    target.parent.mkdir(parents=True, exist_ok=True)
    with source.open("rb") as reader, target.open("wb") as writer:
        while chunk := reader.read(COPY_CHUNK):
            digest.update(chunk)
            size += len(chunk)
            writer.write(chunk)
    return size, digest.hexdigest()


def index_text(sequence, entries):
    lines = ",\n".join("    " + json.dumps(entry, separators=(", ", ": ")) for entry in entries)
    archives = f"[\n{lines}\n  ]" if entries else "[]"
    return f'{{\n  "format": 1,\n  "sequence": {sequence},\n  "archives": {archives}\n}}\n'


class Source(typing.NamedTuple):
    engines: dict  # version: archive, in catalogue order
    launchers: dict
    changelogs: dict  # version: text file


def ordered(files, what):
    return {version: files[version] for version in in_catalogue_order(list(files), what)}


def read_source(source):
    if not source.is_dir():
        raise PublishError(f"{source}: {'no such folder' if not source.exists() else 'not a folder'}")
    engines = versioned_files(source / "engine", ".zip", required=True)
    launchers = versioned_files(source / "launcher", ".zip", required=False)
    changelogs = versioned_files(source / "changelogs", ".txt", required=False)
    check_archives(engines)
    check_archives(launchers)
    check_changelogs(changelogs)
    return Source(ordered(engines, "engine archives"), ordered(launchers, "launcher archives"), changelogs)


def write_catalogue(site, downloads, title, archives):
    entries = []
    for version, archive in archives.items():
        size, sha256 = copy_and_hash(archive, site / downloads / f"{version}.zip")
        name = str((downloads / f"{version}.zip").relative_to("downloads"))
        entries.append({"name": name, "size": size, "sha256": sha256})
    write_versions(site / downloads, title, archives)
    return entries


def write_site(site, source, sequence, key, offline):
    write_text(site / "status.txt", "offline — maintenance\n" if offline else "online\n")
    entries = write_catalogue(site, ENGINE_DOWNLOADS, "Varnow Engine", source.engines)
    entries += write_catalogue(site, LAUNCHER_DOWNLOADS, "Varnow Launcher", source.launchers)
    (site / ENGINE_CHANGELOGS).mkdir(parents=True)
    for version, path in source.changelogs.items():
        shutil.copyfile(path, site / ENGINE_CHANGELOGS / f"{version}.txt")
    write_text(site / INDEX, index_text(sequence, entries))
    if key is not None:
        signature = site / SIGNATURE
        run_openssl(
            ["pkeyutl", "-sign", "-rawin", "-inkey", str(key), "-in", str(site / INDEX), "-out", str(signature)],
            f"cannot sign with {key}",
        )
        if signature.stat().st_size != ED25519_SIGNATURE_SIZE:
            raise PublishError(f"openssl wrote a signature of {signature.stat().st_size} bytes, not 64")


def replace_site(out, staged):
    if not out.exists():
        staged.rename(out)
        return
    retired = out.with_name(f".{out.name}.old-{os.getpid()}")
    out.rename(retired)
    try:
        staged.rename(out)
    except OSError:
        retired.rename(out)
        raise
    shutil.rmtree(retired)


def publish(source, out, key=None, sequence=None, offline=False):
    content = read_source(source)
    if sequence is not None and sequence < 1:
        raise PublishError(f"--sequence {sequence}: the sequence number must be a whole number ≥ 1")
    if key is not None:
        raw_public_key(key)
    out = out.absolute()
    check_out(out)
    sequence = next_sequence(out, sequence)

    # The new site is built beside the old one and swapped in once it is whole,
    # so a failure leaves the old site as it was and a server never serves half of each.
    out.parent.mkdir(parents=True, exist_ok=True)
    staged = pathlib.Path(tempfile.mkdtemp(prefix=f".{out.name}.new-", dir=out.parent))
    try:
        umask = os.umask(0)
        os.umask(umask)
        staged.chmod(0o777 & ~umask)
        write_site(staged, content, sequence, key, offline)
        replace_site(out, staged)
    finally:
        shutil.rmtree(staged, ignore_errors=True)
    return sequence


def main(argv):
    parser = argparse.ArgumentParser(
        prog="publish_site.py", description=__doc__.splitlines()[0], formatter_class=argparse.RawDescriptionHelpFormatter
    )
    commands = parser.add_subparsers(dest="command", required=True)
    publish_command = commands.add_parser("publish", help="write the site for a folder of archives and changelogs")
    publish_command.add_argument("source", type=pathlib.Path, help="engine/, launcher/ and changelogs/")
    publish_command.add_argument("out", type=pathlib.Path, help="the site's folder, made or replaced")
    publish_command.add_argument("--key", type=pathlib.Path, help="Ed25519 private key (PEM) that signs index.json")
    publish_command.add_argument("--sequence", type=int, help="the publication's sequence number (default: the site's + 1)")
    publish_command.add_argument("--offline", action="store_true", help="serve a status text that says offline")
    key_command = commands.add_parser("public-key", help="print the base64 value of VARNOW_SIGNING_KEY")
    key_command.add_argument("key", type=pathlib.Path)
    args = parser.parse_args(argv)

    try:
        if args.command == "public-key":
            print(base64.b64encode(raw_public_key(args.key)).decode())
        else:
            sequence = publish(args.source, args.out, args.key, args.sequence, args.offline)
            signed = "signed" if args.key else "unsigned"
            print(f"Published {args.out} with sequence {sequence} ({signed})")
    except (PublishError, OSError) as error:
        print(f"publish_site.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
