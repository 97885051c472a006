#!/usr/bin/env python3
"""Writes a demo distribution site for scripts/run and for tests.

    make_demo_catalogue.py OUT_DIR DEMO_ENGINE [--offline]

OUT_DIR receives status.txt, the engine's catalogue and archives under
downloads/varnow-engine/, one changelog per engine version under
changelogs/varnow-engine/, and the launcher's catalogue under
downloads/varnow-launcher/. DEMO_ENGINE is the built demo engine; every archive
carries it as VarnowEngine.exe. With --offline the status text says the
server is offline.
"""

import argparse
import pathlib
import sys
import zipfile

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

LAUNCHER_VERSION = "0.0.13"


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


def write_text(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8", newline="\n")


def engine_readme(version):
    return f"Varnow Engine {version} (demo build)\n".encode()


def write_engine(out, engine_bytes):
    downloads = out / "downloads" / "varnow-engine"
    downloads.mkdir(parents=True, exist_ok=True)
    write_text(
        downloads / "versions.txt",
        "# Varnow Engine versions offered by this server\n" + "".join(v + "\n" for v in ENGINE_LAYOUTS),
    )
    for version, layout in ENGINE_LAYOUTS.items():
        with zipfile.ZipFile(downloads / f"{version}.zip", "w") as archive:
            add_folders(archive, [name for name, _ in layout])
            for name, is_program in layout:
                add_file(archive, name, engine_bytes if is_program else engine_readme(version), is_program)
    for version, text in CHANGELOGS.items():
        write_text(out / "changelogs" / "varnow-engine" / f"{version}.txt", text)


def write_launcher(out):
    downloads = out / "downloads" / "varnow-launcher"
    downloads.mkdir(parents=True, exist_ok=True)
    write_text(downloads / "versions.txt", LAUNCHER_VERSION + "\n")
    # A placeholder archive: it lets the update check find a newer launcher;
    # a real launcher build in it is not needed for the demo.
    with zipfile.ZipFile(downloads / f"{LAUNCHER_VERSION}.zip", "w") as archive:
        add_file(archive, "README.txt", f"Varnow Launcher {LAUNCHER_VERSION} (demo placeholder)\n".encode(), False)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", type=pathlib.Path)
    parser.add_argument("demo_engine", type=pathlib.Path)
    parser.add_argument("--offline", action="store_true", help="serve a status text that says offline")
    args = parser.parse_args(argv)

    engine_bytes = args.demo_engine.read_bytes()
    out = args.out_dir
    out.mkdir(parents=True, exist_ok=True)
    write_text(out / "status.txt", "offline — maintenance\n" if args.offline else "online\n")
    write_engine(out, engine_bytes)
    write_launcher(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
