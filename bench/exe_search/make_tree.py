#!/usr/bin/env python3
"""Builds a version folder shaped like an unpacked engine archive: about 20,000
files in 2,000 folders nested one to six deep, mostly libraries, packs and
texts, with a few programs among them (installers, crash reporters and
updaters too). The same seed always gives the same tree. The launcher's search
must pick bin/VarnowEngine.exe in it."""

import os
import random
import sys

FOLDERS = 2000
FILES = 20000
MAX_DEPTH = 6

TOP = ["bin", "content", "plugins", "locales", "shaders", "docs", "redist", "tools", "data", "config"]
WORDS = ["assets", "audio", "textures", "meshes", "maps", "scripts", "ui", "fonts", "materials", "physics",
         "net", "render", "cache", "modules", "x64", "win64", "shared", "lib", "samples", "prefabs",
         "terrain", "anim", "fx", "lod", "common", "platform", "editor", "runtime", "thirdparty", "licenses"]
EXTENSIONS = [(".dll", 30), (".pak", 25), (".txt", 15), (".json", 8), (".png", 7), (".ini", 5),
              (".lua", 5), (".bin", 5)]
# Programs that the search meets on the way; the excluded ones would outscore
# the engine's name-less tools if they counted.
PROGRAMS = [
    "unins000.exe", "Setup.exe", "Launcher.exe",
    "bin/VarnowEngine.exe", "bin/CrashReporter.exe", "bin/CrashHandler64.exe", "bin/EngineUpdater.exe",
    "redist/vc_redist.x64.exe", "redist/VarnowInstaller.exe",
    "tools/PakTool.exe", "tools/ShaderCompiler.exe", "tools/bin/AssetCooker.EXE",
]
RANDOM_PROGRAMS = 30


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_tree.py VERSION_FOLDER")
    root = sys.argv[1]
    rng = random.Random(20240601)

    folders = [("", 0)]
    names_in = {"": set()}

    def add_folder(parent, depth, name):
        path = f"{parent}/{name}" if parent else name
        os.makedirs(os.path.join(root, path))
        names_in[parent].add(name)
        names_in[path] = set()
        folders.append((path, depth + 1))

    for name in TOP:
        add_folder("", 0, name)
    add_folder("tools", 1, "bin")
    while len(folders) - 1 < FOLDERS:
        # Parents are drawn from the folders so far, so early ones collect
        # more children, as the top of a real tree does.
        parent, depth = rng.choice(folders[1:])
        if depth >= MAX_DEPTH:
            continue
        name = rng.choice(WORDS)
        if name in names_in[parent]:
            name = f"{name}{rng.randrange(100)}"
        if name not in names_in[parent]:
            add_folder(parent, depth, name)

    extensions = [e for e, _ in EXTENSIONS]
    weights = [w for _, w in EXTENSIONS]
    files = set(PROGRAMS)
    while len(files) < len(PROGRAMS) + RANDOM_PROGRAMS:
        folder, _ = rng.choice(folders[1:])
        files.add(f"{folder}/helper{rng.randrange(1000)}.exe")
    while len(files) < FILES:
        folder, _ = rng.choice(folders)
        stem = f"{rng.choice(WORDS)}_{rng.randrange(10000)}"
        name = stem + rng.choices(extensions, weights)[0]
        files.add(f"{folder}/{name}" if folder else name)
    for path in files:
        with open(os.path.join(root, path), "wb"):
            pass

    depths = [d for _, d in folders[1:]]
    print(f"{len(files)} files in {len(folders) - 1} folders, {min(depths)} to {max(depths)} deep, "
          f"{sum(f.lower().endswith('.exe') for f in files)} named *.exe")


if __name__ == "__main__":
    main()
