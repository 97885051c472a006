#!/usr/bin/env python3
"""tools/publish_site.py and the demo site it writes, through their command lines."""

import base64
import hashlib
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
PUBLISH = TOOLS / "publish_site.py"
DEMO = TOOLS / "make_demo_catalogue.py"
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")


def run(*command):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, check=False)


def openssl(*arguments):
    return subprocess.run(["openssl", *map(str, arguments)], capture_output=True, check=True).stdout


def write_zip(path, payload):
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("VarnowEngine.exe", payload)


def write_file(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def snapshot(folder):
    """Every file under folder with its bytes, to show what a command changed."""
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def listed_versions(versions_txt):
    lines = versions_txt.read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line and not line.startswith("#")]


class PublishCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        cls.key = pathlib.Path(cls.keys.name) / "signing.pem"
        openssl("genpkey", "-algorithm", "ed25519", "-out", cls.key)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        self.source = self.root / "source"
        self.out = self.root / "site"

    def add_source(self, engines=(), launchers=(), changelogs=None):
        (self.source / "engine").mkdir(parents=True, exist_ok=True)
        for version in engines:
            write_zip(self.source / "engine" / f"{version}.zip", f"engine {version}".encode())
        for version in launchers:
            write_zip(self.source / "launcher" / f"{version}.zip", f"launcher {version}".encode())
        for version, text in (changelogs or {}).items():
            write_file(self.source / "changelogs" / f"{version}.txt", text.encode())

    def publish(self, *options):
        return run(sys.executable, PUBLISH, "publish", self.source, self.out, *options)

    def publish_ok(self, *options):
        result = self.publish(*options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def index_bytes(self):
        return (self.out / "downloads/varnow-engine/_meta/index.json").read_bytes()

    def index(self):
        return json.loads(self.index_bytes().decode("utf-8"))

    def public_key_pem(self, key):
        """The PEM public key rebuilt from the tool's base64 value, as the launcher holds it."""
        result = run(sys.executable, PUBLISH, "public-key", key)
        self.assertEqual(result.returncode, 0, result.stderr)
        raw = base64.b64decode(result.stdout.strip(), validate=True)
        self.assertEqual(len(raw), 32)
        pem = self.root / f"{key.stem}.pub.pem"
        der = base64.b64encode(ED25519_SPKI_PREFIX + raw).decode()
        pem.write_text(f"-----BEGIN PUBLIC KEY-----\n{der}\n-----END PUBLIC KEY-----\n")
        return pem

    def verifies(self, public_pem, data, signature):
        message = self.root / "message"
        message.write_bytes(data)
        result = run("openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", public_pem, "-in", message, "-sigfile", signature)
        return result.returncode == 0


class SiteTest(PublishCase):
    def test_the_site_holds_every_file_the_launcher_asks_for(self):
        changelogs = {"1.9": "Varnow Engine 1.9\n\nFixed a crash in Café Ünïcode paths.\n", "1.10": "\n  Faster start.\n"}
        self.add_source(engines=["1.10", "2", "1.9"], launchers=["0.0.13", "0.0.9"], changelogs=changelogs)
        self.publish_ok()

        self.assertEqual(
            set(snapshot(self.out)),
            {
                "status.txt",
                "downloads/varnow-engine/versions.txt",
                "downloads/varnow-engine/1.9.zip",
                "downloads/varnow-engine/1.10.zip",
                "downloads/varnow-engine/2.zip",
                "downloads/varnow-engine/_meta/index.json",
                "downloads/varnow-launcher/versions.txt",
                "downloads/varnow-launcher/0.0.9.zip",
                "downloads/varnow-launcher/0.0.13.zip",
                "changelogs/varnow-engine/1.9.txt",
                "changelogs/varnow-engine/1.10.txt",
            },
        )
        self.assertEqual((self.out / "status.txt").read_bytes(), b"online\n")
        # Oldest first, numbers compared as numbers, as the launcher's catalogue reader orders them.
        self.assertEqual(listed_versions(self.out / "downloads/varnow-engine/versions.txt"), ["1.9", "1.10", "2"])
        self.assertEqual(listed_versions(self.out / "downloads/varnow-launcher/versions.txt"), ["0.0.9", "0.0.13"])
        for version in ["1.9", "1.10", "2"]:
            served = self.out / f"downloads/varnow-engine/{version}.zip"
            self.assertEqual(served.read_bytes(), (self.source / "engine" / f"{version}.zip").read_bytes())
        for version, text in changelogs.items():
            self.assertEqual((self.out / f"changelogs/varnow-engine/{version}.txt").read_text(encoding="utf-8"), text)
        for text_file in ["status.txt", "downloads/varnow-engine/versions.txt", "downloads/varnow-launcher/versions.txt"]:
            data = (self.out / text_file).read_bytes()
            self.assertNotIn(b"\r", data, text_file)
            self.assertTrue(data.endswith(b"\n"), text_file)

    def test_offline_status_and_a_site_without_launcher_or_changelogs(self):
        self.add_source(engines=["1.0"])
        self.publish_ok("--offline")

        self.assertIn("offline", (self.out / "status.txt").read_text(encoding="utf-8").lower())
        # An empty catalogue is an answer; a missing one would send the launcher to the listing.
        self.assertEqual(listed_versions(self.out / "downloads/varnow-launcher/versions.txt"), [])
        self.assertTrue((self.out / "changelogs/varnow-engine").is_dir())

    def test_a_republished_site_keeps_nothing_of_the_old_one(self):
        self.add_source(engines=["1.0", "1.1"], launchers=["0.0.13"], changelogs={"1.0": "One\n"})
        self.publish_ok("--key", self.key)
        for stale in ["engine/1.0.zip", "launcher/0.0.13.zip", "changelogs/1.0.txt"]:
            (self.source / stale).unlink()
        self.publish_ok()

        self.assertEqual(
            set(snapshot(self.out)),
            {
                "status.txt",
                "downloads/varnow-engine/versions.txt",
                "downloads/varnow-engine/1.1.zip",
                "downloads/varnow-engine/_meta/index.json",
                "downloads/varnow-launcher/versions.txt",
            },
        )
        self.assertEqual(sorted(path.name for path in self.root.iterdir()), ["site", "source"])


class MetadataTest(PublishCase):
    def test_index_lists_every_served_archive_with_its_size_and_sha256(self):
        self.add_source(engines=["1.0", "1.1", "2.0-beta"], launchers=["0.0.13"])
        write_zip(self.source / "engine" / "1.1.zip", bytes(range(256)) * 4096)
        self.publish_ok()

        index = self.index()
        self.assertEqual(list(index), ["format", "sequence", "archives"])
        self.assertEqual(index["format"], 1)
        served = {}
        for path in sorted((self.out / "downloads").rglob("*.zip")):
            data = path.read_bytes()
            served[str(path.relative_to(self.out / "downloads"))] = (len(data), hashlib.sha256(data).hexdigest())
        self.assertEqual(len(served), 4)
        for entry in index["archives"]:
            self.assertEqual(list(entry), ["name", "size", "sha256"])
            self.assertRegex(entry["sha256"], r"\A[0-9a-f]{64}\Z")
        self.assertEqual(len(index["archives"]), len(served))
        self.assertEqual({entry["name"]: (entry["size"], entry["sha256"]) for entry in index["archives"]}, served)

    def test_index_is_written_in_the_agreed_layout(self):
        self.add_source(engines=["2.0.0"], launchers=["0.0.13"])
        self.publish_ok()

        def line(name, path):
            data = path.read_bytes()
            return f'    {{"name": "{name}", "size": {len(data)}, "sha256": "{hashlib.sha256(data).hexdigest()}"}}'

        expected = "\n".join(
            [
                "{",
                '  "format": 1,',
                '  "sequence": 1,',
                '  "archives": [',
                line("varnow-engine/2.0.0.zip", self.source / "engine/2.0.0.zip") + ",",
                line("varnow-launcher/0.0.13.zip", self.source / "launcher/0.0.13.zip"),
                "  ]",
                "}",
                "",
            ]
        )
        self.assertEqual(self.index_bytes(), expected.encode("utf-8"))

    def test_without_a_key_the_index_is_unsigned(self):
        self.add_source(engines=["1.0"])
        self.publish_ok("--key", self.key)
        self.publish_ok()

        self.assertTrue((self.out / "downloads/varnow-engine/_meta/index.json").is_file())
        self.assertFalse((self.out / "downloads/varnow-engine/_meta/index.json.sig").exists())


class SignatureTest(PublishCase):
    def test_public_key_prints_the_raw_public_key_in_base64(self):
        printed = run(sys.executable, PUBLISH, "public-key", self.key)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        der = openssl("pkey", "-in", self.key, "-pubout", "-outform", "DER")
        self.assertEqual(printed.stdout, base64.b64encode(der[-32:]).decode() + "\n")

    def test_the_signature_verifies_with_the_printed_key_and_no_other(self):
        self.add_source(engines=["1.0", "1.1"], launchers=["0.0.13"])
        self.publish_ok("--key", self.key)
        signature = self.out / "downloads/varnow-engine/_meta/index.json.sig"
        self.assertEqual(len(signature.read_bytes()), 64)

        self.assertTrue(self.verifies(self.public_key_pem(self.key), self.index_bytes(), signature))
        other = self.root / "other.pem"
        openssl("genpkey", "-algorithm", "ed25519", "-out", other)
        self.assertFalse(self.verifies(self.public_key_pem(other), self.index_bytes(), signature))

    def test_the_signature_fails_once_any_byte_of_the_index_changes(self):
        self.add_source(engines=["1.0"], launchers=["0.0.13"])
        self.publish_ok("--key", self.key)
        signature = self.out / "downloads/varnow-engine/_meta/index.json.sig"
        public = self.public_key_pem(self.key)
        index = self.index_bytes()
        sequence_digit = index.index(b'"sequence": 1') + len(b'"sequence": ')
        size_digit = re.search(rb'"size": (\d)', index).start(1)

        for position in [0, sequence_digit, size_digit, len(index) // 2, len(index) - 1]:
            with self.subTest(position=position):
                changed = bytearray(index)
                changed[position] ^= 0x01
                self.assertFalse(self.verifies(public, bytes(changed), signature))
        self.assertTrue(self.verifies(public, index, signature))


class SequenceTest(PublishCase):
    def test_numbering_across_publications(self):
        self.add_source(engines=["1.0"])
        # (options, the sequence the site then has, or the refusal's text)
        steps = [
            ([], 1),
            ([], 2),
            (["--key", str(self.key)], 3),
            (["--sequence", "10"], 10),
            ([], 11),
            (["--sequence", "11"], 11),
            (["--sequence", "5"], "lower than the site's current sequence 11"),
            (["--sequence", "0"], "whole number"),
            (["--sequence", "-3"], "whole number"),
            ([], 12),
        ]
        for options, outcome in steps:
            with self.subTest(options=options):
                before = snapshot(self.out) if self.out.exists() else {}
                result = self.publish(*options)
                if isinstance(outcome, int):
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(self.index()["sequence"], outcome)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(outcome, result.stderr)
                    self.assertEqual(snapshot(self.out), before)

    def test_a_new_site_starts_where_it_is_told(self):
        self.add_source(engines=["1.0"])
        self.publish_ok("--sequence", "7")
        self.assertEqual(self.index()["sequence"], 7)

    def test_a_damaged_index_needs_an_explicit_sequence(self):
        self.add_source(engines=["1.0"])
        self.publish_ok()
        index = self.out / "downloads/varnow-engine/_meta/index.json"
        for damage in [b"{", b'{"format": 1, "sequence": "3"}', b'{"format": 1, "sequence": 0}', b"[]"]:
            with self.subTest(damage=damage):
                index.write_bytes(damage)
                result = self.publish()
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot read the sequence number", result.stderr)
                self.assertEqual(index.read_bytes(), damage)
        self.publish_ok("--sequence", "3")
        self.assertEqual(self.index()["sequence"], 3)


class InputErrorTest(PublishCase):
    """Bad input ends the run with a message that names the fault, and the site stays as it was."""

    def test_bad_source_folders(self):
        not_zip = b"PK but not an archive"
        latin1 = "Caf\u00e9\n".encode("latin-1")
        # (what, files to add to a good source as {path: bytes, or None for an archive} or
        # {"-": folder} to remove one, the texts the message holds)
        cases = [
            ("no source", {"-": "."}, "no such folder"),
            ("no engine folder", {"-": "engine"}, "engine: no such folder"),
            ("engine named latest", {"engine/latest.zip": None}, "'latest' is not a version"),
            ("leading v", {"engine/v1.2.zip": None}, "'v1.2' is not a version"),
            ("empty part", {"engine/1..2.zip": None}, "'1..2' is not a version"),
            ("trailing dot", {"engine/1.2..zip": None}, "'1.2.' is not a version"),
            ("blank inside", {"engine/1.0 beta.zip": None}, "'1.0 beta' is not a version"),
            ("other file", {"engine/notes.txt": b"notes"}, "expected only <version>.zip files"),
            ("not a zip", {"engine/1.5.zip": not_zip}, "1.5.zip is not a zip archive"),
            ("launcher name", {"launcher/next.zip": None}, "'next' is not a version"),
            ("launcher not a zip", {"launcher/0.0.14.zip": not_zip}, "0.0.14.zip is not a zip archive"),
            ("changelog name", {"changelogs/readme.txt": b"Hello\n"}, "'readme' is not a version"),
            ("blank changelog", {"changelogs/1.0.txt": b" \n\t\n"}, "1.0.txt is blank"),
            ("changelog not UTF-8", {"changelogs/1.0.txt": latin1}, "1.0.txt is not UTF-8"),
            # The launcher's catalogue reader cannot rank a number against a text.
            ("versions without order", {"engine/1.0-rc1.zip": None}, ("1.0 ", "1.0-rc1 ", "cannot both be offered")),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                for path in [self.source, self.out]:
                    shutil.rmtree(path, ignore_errors=True)
                self.add_source(engines=["1.0"], launchers=["0.0.13"], changelogs={"1.0": "One\n"})
                self.publish_ok()
                site = snapshot(self.out)
                for path, data in change.items():
                    if path == "-":
                        shutil.rmtree(self.source / data)
                    elif data is None:
                        write_zip(self.source / path, b"engine")
                    else:
                        write_file(self.source / path, data)

                result = self.publish("--key", self.key)
                self.assertEqual(result.returncode, 1)
                for fragment in message if isinstance(message, tuple) else (message,):
                    self.assertIn(fragment, result.stderr)
                self.assertEqual(snapshot(self.out), site)
                self.assertEqual(sorted(path.name for path in self.root.iterdir() if path.name.startswith(".")), [])

    def test_bad_keys(self):
        self.add_source(engines=["1.0"])
        x25519 = self.root / "x25519.pem"
        openssl("genpkey", "-algorithm", "x25519", "-out", x25519)
        public_only = self.root / "public.pem"
        openssl("pkey", "-in", self.key, "-pubout", "-out", public_only)
        garbage = self.root / "garbage.pem"
        garbage.write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
        cases = [
            (self.root / "missing.pem", "no such file"),
            (garbage, "cannot read the private key"),
            (public_only, "cannot read the private key"),
            (x25519, "is not an Ed25519 key"),
        ]
        for key, message in cases:
            with self.subTest(key=key.name):
                for command in [["publish", self.source, self.out, "--key", key], ["public-key", key]]:
                    result = run(sys.executable, PUBLISH, *command)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                self.assertFalse(self.out.exists())

    def test_an_out_folder_that_is_not_a_site_is_left_alone(self):
        self.add_source(engines=["1.0"])
        write_file(self.out / "holiday.jpg", b"photo")
        write_file(self.out / "downloads" / "kept.txt", b"kept")
        before = snapshot(self.out)

        result = self.publish()
        self.assertEqual(result.returncode, 1)
        self.assertIn("holiday.jpg, which is not part of a site", result.stderr)
        self.assertEqual(snapshot(self.out), before)

        self.out = self.root / "a-file"
        self.out.write_bytes(b"file")
        result = self.publish()
        self.assertEqual(result.returncode, 1)
        self.assertIn("a-file is not a folder", result.stderr)


class DemoSiteTest(PublishCase):
    def test_the_demo_site_is_published_and_signed(self):
        engine = self.root / "VarnowEngine.exe"
        engine.write_bytes(b"\x7fELF demo engine")
        launcher = self.root / "VarnowLauncher-0.0.13"
        launcher.write_bytes(b"\x7fELF the next launcher")
        result = run(sys.executable, DEMO, self.out, engine, launcher, "--key", self.key, "--offline")
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(self.out / "downloads/varnow-launcher/0.0.13.zip") as archive:
            self.assertEqual(archive.read("VarnowLauncher.exe"), launcher.read_bytes())
            self.assertEqual(archive.getinfo("VarnowLauncher.exe").external_attr >> 16, 0o100755)

        self.assertIn("offline", (self.out / "status.txt").read_text(encoding="utf-8"))
        engines = listed_versions(self.out / "downloads/varnow-engine/versions.txt")
        self.assertEqual(len(engines), 10)
        self.assertEqual(listed_versions(self.out / "downloads/varnow-launcher/versions.txt"), ["0.0.13"])
        for version in engines:
            self.assertTrue((self.out / f"changelogs/varnow-engine/{version}.txt").is_file(), version)
            with zipfile.ZipFile(self.out / f"downloads/varnow-engine/{version}.zip") as archive:
                self.assertIn(engine.read_bytes(), [archive.read(name) for name in archive.namelist()])
        names = sorted(entry["name"] for entry in self.index()["archives"])
        self.assertEqual(names, sorted([f"varnow-engine/{v}.zip" for v in engines] + ["varnow-launcher/0.0.13.zip"]))
        signature = self.out / "downloads/varnow-engine/_meta/index.json.sig"
        self.assertTrue(self.verifies(self.public_key_pem(self.key), self.index_bytes(), signature))

    def test_the_next_launcher_must_be_named_for_its_version(self):
        engine = self.root / "VarnowEngine.exe"
        engine.write_bytes(b"\x7fELF demo engine")
        launcher = self.root / "VarnowLauncher"
        launcher.write_bytes(b"\x7fELF")
        result = run(sys.executable, DEMO, self.out, engine, launcher)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not named VarnowLauncher-<version>", result.stderr)
        self.assertFalse(self.out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
