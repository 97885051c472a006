#!/usr/bin/env python3
"""Writes a demo distribution site for scripts/run and for tests.

    make_demo_catalogue.py OUT_DIR DEMO_ENGINE NEXT_LAUNCHER [--key KEY.pem] [--offline]

Makes the demo's engine archives, changelogs and launcher update and publishes
them into OUT_DIR with publish_site.py, signed with KEY.pem when it is given.
DEMO_ENGINE is the built demo engine; every engine archive carries it as
VarnowEngine.exe. NEXT_LAUNCHER is the build of this launcher as its next
version, named VarnowLauncher-<version>: the launcher update's archive carries
it as VarnowLauncher.exe, the executable that the updater swaps in. With
--offline the status text says the server is offline.
"""

import argparse
import pathlib
import sys
import tempfile
import zipfile

import publish_site

ENGINE_NAME = "VarnowEngine.exe"

# A fixed time stamp keeps the archives byte-for-byte the same between runs.
ZIP_TIME = (2024, 1, 1, 12, 0, 0)

# The archives follow no fixed layout, so each demo version shows another one
# the executable search has to cope with: (path inside the archive, is the engine).
ENGINE_LAYOUTS = {
    "1.0.0": [(ENGINE_NAME, True), ("readme.txt", False)],
    "1.1.0": [("VarnowEngine-1.1.0/" + ENGINE_NAME, True), ("VarnowEngine-1.1.0/readme.txt", False)],
    # Installers, uninstallers and crash reporters beside the engine must be passed over.
    "1.2.0": [
        ("Setup.exe", True),
        ("unins000.exe", True),
        ("CrashReporter.exe", True),
        (ENGINE_NAME, True),
    ],
    "2.0.0": [(ENGINE_NAME, True)],
}
# Older previews with the plain layout, so that the news view has ten cards.
PREVIEWS = ["0.4.0", "0.5.0", "0.6.0", "0.7.0", "0.8.0", "0.9.0"]
for _version in PREVIEWS:
    ENGINE_LAYOUTS[_version] = [(ENGINE_NAME, True)]

# Varied on purpose: leading blank lines, blank lines inside, indented and long
# lines, non-ASCII text, so that excerpts and the viewer get something to trim.
CHANGELOGS = {
    "1.0.0": """Varnow Engine 1.0.0

First public release.

Renderer with forward and deferred paths.
Scene editor with undo history.
Asset importer for glTF and PNG.
""",
    "1.1.0": """

  Faster shader compilation on first start.

Fixed a crash when a project path held non-ASCII characters (for example "Café Ünïcode").
Fixed audio dropping out after the window lost focus.

Known issue: the profiler overlay flickers on some drivers.
""",
    "1.2.0": """Maintenance release — 1.2.0
Physics: stable stacking for up to 2,000 bodies.
Editor: snapping grid remembers its size per scene.
Networking: reconnects after a dropped connection instead of closing the session.

This line is deliberately long so that the changelog viewer and the news cards have to wrap it across several lines instead of cutting it off at the edge of the card.
""",
    "2.0.0": """Varnow Engine 2.0 is here!

\tA new lighting model with real-time global illumination.
\tA node-based material editor.

Projects from 1.x open after a one-way upgrade; keep a copy.

Thanks to everyone who sent bug reports.
""",
}

for _number, _version in enumerate(PREVIEWS, start=1):
    CHANGELOGS[_version] = f"""Preview {_version}

Preview build {_number} of {len(PREVIEWS)} before the first public release.
Tools: importer and scene editor brought up to date with the runtime.
"""

NEXT_LAUNCHER_PREFIX = "VarnowLauncher-"
# The name the updater looks for in an update: the shallowest "*.exe".
LAUNCHER_NAME = "VarnowLauncher.exe"


def add_file(archive, name, data, executable):
    info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    info.create_system = 3  # Unix, so that the mode bits below are read
    info.external_attr = (0o100755 if executable else 0o100644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def add_folders(archive, names):
    folders = sorted({name.rsplit("/", 1)[0] + "/" for name in names if "/" in name})
    for folder in folders:
        info = zipfile.ZipInfo(folder, date_time=ZIP_TIME)
        info.create_system = 3
        info.external_attr = (0o40755 << 16) | 0x10  # the MS-DOS folder flag too
        archive.writestr(info, b"")


def engine_readme(version):
    return f"Varnow Engine {version} (demo build)\n".encode()


def next_launcher_version(next_launcher):
    """The version in the next launcher build's file name."""
    name = next_launcher.name.removesuffix(".exe")
    if not name.startswith(NEXT_LAUNCHER_PREFIX) or not publish_site.VERSION_PATTERN.fullmatch(
        name[len(NEXT_LAUNCHER_PREFIX) :]
    ):
        raise ValueError(f"{next_launcher} is not named {NEXT_LAUNCHER_PREFIX}<version>")
    return name[len(NEXT_LAUNCHER_PREFIX) :]


def write_source(source, engine_bytes, next_launcher):
    """The demo's publication, laid out as publish_site.py reads it."""
    (source / "engine").mkdir()
    for version, layout in ENGINE_LAYOUTS.items():
        with zipfile.ZipFile(source / "engine" / f"{version}.zip", "w") as archive:
            add_folders(archive, [name for name, _ in layout])
            for name, is_program in layout:
                add_file(archive, name, engine_bytes if is_program else engine_readme(version), is_program)
    (source / "changelogs").mkdir()
    for version, text in CHANGELOGS.items():
        (source / "changelogs" / f"{version}.txt").write_text(text, encoding="utf-8", newline="\n")
    (source / "launcher").mkdir()
    version = next_launcher_version(next_launcher)
    with zipfile.ZipFile(source / "launcher" / f"{version}.zip", "w") as archive:
        add_file(archive, LAUNCHER_NAME, next_launcher.read_bytes(), True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", type=pathlib.Path)
    parser.add_argument("demo_engine", type=pathlib.Path)
    parser.add_argument("next_launcher", type=pathlib.Path)
    parser.add_argument("--key", type=pathlib.Path, help="Ed25519 private key (PEM) that signs the site")
    parser.add_argument("--offline", action="store_true", help="serve a status text that says offline")
    args = parser.parse_args(argv)

    engine_bytes = args.demo_engine.read_bytes()
    with tempfile.TemporaryDirectory() as source:
        try:
            write_source(pathlib.Path(source), engine_bytes, args.next_launcher)
            publish_site.publish(pathlib.Path(source), args.out_dir, key=args.key, offline=args.offline)
        except (ValueError, OSError, publish_site.PublishError) as error:
            print(f"make_demo_catalogue.py: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
