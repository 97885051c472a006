#!/usr/bin/env python3
"""The launcher for Windows as a user gets it: unpacked from its zip into the
user's programs folder of a Wine prefix and run there, against the demo site
served over TLS on loopback, which it trusts through the certificate authority
named at build time (Schannel, as Wine provides it).

scripts/test-windows-program builds the zip and the site and runs these tests
with this environment:
  VARNOW_WINDOWS_PACKAGE         the zip of scripts/package-windows
  VARNOW_WINDOWS_NEXT_LAUNCHER   the same launcher built as its next version,
                                 which the site offers as the launcher update
  VARNOW_WINDOWS_PROGRAM_WORK    the stage's work folder: the site in www/,
                                 the servers' state in server/, the cross
                                 build in build/
  VARNOW_SCREENSHOTS             where the window's screenshot goes
  WINEPREFIX, DISPLAY            the Wine prefix and the virtual display
"""

import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

PACKAGE = pathlib.Path(os.environ.get("VARNOW_WINDOWS_PACKAGE", ""))
NEXT_LAUNCHER = pathlib.Path(os.environ.get("VARNOW_WINDOWS_NEXT_LAUNCHER", ""))
WORK = pathlib.Path(os.environ.get("VARNOW_WINDOWS_PROGRAM_WORK", ""))
SCREENSHOTS = pathlib.Path(os.environ.get("VARNOW_SCREENSHOTS", ""))
# The stage's cross build: the demo engine and the harnesses.
BUILD = WORK / "build"
PREFIX = pathlib.Path(os.environ.get("WINEPREFIX", ""))
REPO = pathlib.Path(__file__).resolve().parents[2]

TITLE = "Varnow Launcher"
# The window's size, fixed by the program.
WINDOW_SIZE = (980, 560)
# Bounds that only guard against a hang; nothing here waits for them on success.
HANG_GUARD = 90.0


def eventually(condition, timeout=HANG_GUARD, step=0.2):
    """Polls `condition` until it is true or `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(step)


def user_profile():
    """The Wine user's profile folder (drive_c/users/NAME)."""
    profiles = [p for p in (PREFIX / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public"]
    if len(profiles) != 1:
        raise RuntimeError(f"expected one user profile in the prefix, found {profiles}")
    return profiles[0]


def windows_path(path):
    """`path` as the program sees it: the profile's folders are on drive C:."""
    relative = pathlib.Path(path).relative_to(PREFIX / "drive_c")
    return "C:\\" + "\\".join(relative.parts)


def program_processes():
    """This prefix's Wine processes of the launcher or the engine, by pid:
    not a Linux demo engine, nor another run's."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-f", r"(VarnowLauncher|VarnowEngine)[^\\/]*\.exe"],
                           capture_output=True, text=True, check=False)
    ours = b"WINEPREFIX=" + bytes(PREFIX) + b"\0"
    pids = []
    for pid in found.stdout.split():
        try:
            if ours in pathlib.Path(f"/proc/{pid}/environ").read_bytes() + b"\0":
                pids.append(int(pid))
        except OSError:
            pass  # ended meanwhile
    return pids


def read_or_none(path):
    """A file's bytes, or None while it is missing or cannot be read (an
    updater may be renaming or copying it)."""
    try:
        return pathlib.Path(path).read_bytes()
    except OSError:
        return None


def command_line(pid):
    """A process's command line as one text, or "" once it has ended."""
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def end_program_processes():
    for pid in program_processes():
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    eventually(lambda: not program_processes(), timeout=20)


def windows_titled(title):
    """The shown top-level X windows with exactly this title, in stacking
    order: each an id and its geometry (width, height, x, y)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=False).stdout
    found = []
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if match and match.group(2) == title:
            width, height, x, y = (int(match.group(i)) for i in range(3, 7))
            if width > 1 and height > 1 and viewable(match.group(1)):
                found.append((match.group(1), (width, height, x, y)))
    return found


def viewable(window):
    """Whether an X window is mapped and shown (closed ones may linger unmapped)."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=False).stdout
    return "Map State: IsViewable" in info


def press_key_in(window, key):
    """Gives the X window the input focus and types `key` there (the
    display has no window manager to do either)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
    subprocess.run(["xdotool", "key", key], check=True, timeout=20)


def image_statistics(png, crop):
    """Mean brightness and its standard deviation (0..1) of a part of an image."""
    width, height, x, y = crop
    out = subprocess.run(
        ["convert", str(png), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace", "Gray",
         "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"],
        capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1])


class WindowsProgramTest(unittest.TestCase):
    """Each test unpacks the zip afresh and starts with no data folder."""

    @classmethod
    def setUpClass(cls):
        if not PACKAGE.is_file() or not (PREFIX / "system.reg").is_file():
            raise unittest.SkipTest("run by scripts/test-windows-program, which builds the package and the prefix")

    def setUp(self):
        end_program_processes()
        self.profile = user_profile()
        self.data = self.profile / "AppData" / "Roaming" / TITLE
        # %TEMP%: Wine 8 keeps it in the profile's own folder.
        self.temp = next((t for t in (self.profile / "Temp", self.profile / "AppData" / "Local" / "Temp")
                          if t.is_dir()), self.profile / "Temp")
        programs = self.profile / "AppData" / "Local" / "Programs"
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(programs / "VarnowLauncher", ignore_errors=True)
        # The updater's folder (%TEMP%\\VarnowLauncher\\tmp) of an earlier test.
        shutil.rmtree(self.temp / "VarnowLauncher", ignore_errors=True)
        programs.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(PACKAGE) as package:
            package.extractall(programs)
        self.app = programs / "VarnowLauncher"
        self.exe = self.app / "VarnowLauncher.exe"
        self.started = []
        self.addCleanup(self.end_started)

    def end_started(self):
        end_program_processes()
        for process in self.started:
            process.wait(timeout=HANG_GUARD)

    def run_console(self, *arguments, timeout=HANG_GUARD):
        """The program run from a console: its status, output and errors.

        They go through files, not pipes: a process that Wine starts keeps the
        Unix descriptors of its parent whatever handles Windows gave it, so an
        engine that --launch started would hold a pipe open long after the
        launcher ended (Windows gives the engine none of the launcher's)."""
        with open(WORK / "console.out", "w+b") as out, open(WORK / "console.err", "w+b") as err:
            status = subprocess.run(["wine", str(self.exe), *arguments], stdout=out, stderr=err, timeout=timeout,
                                    stdin=subprocess.DEVNULL, check=False).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def launch_engine(self, folder):
        """`--launch 2.0.0`, installed in `folder`: the demo engine writes its
        pid into its working folder, its own."""
        status, out, err = self.run_console("--launch", "2.0.0")
        self.assertEqual(status, 0, err)
        self.assertIn("Started 2.0.0 (process ", err)
        self.assertTrue(eventually(lambda: (folder / "started.pid").is_file()), "the engine did not start")

    def stop_engine(self, folder):
        (folder / "stop").write_text("")
        self.assertTrue(eventually(lambda: not program_processes()), "the engine did not end")

    def start_window(self):
        """The program started as from Explorer; its output goes to a log."""
        log = open(WORK / f"launcher-{len(self.started)}.log", "wb")
        self.addCleanup(log.close)
        process = subprocess.Popen(["wine", str(self.exe)], stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def await_windows(self, count):
        """Awaits `count` windows titled as the launcher's (its message boxes
        share the title); fails when they do not come."""
        found = eventually(lambda: len(windows_titled(TITLE)) >= count and windows_titled(TITLE))
        self.assertTrue(found, f"no {count} windows titled {TITLE!r}; the log: {self.logs()}")
        return found

    def logs(self):
        return "\n".join((WORK / f"launcher-{i}.log").read_text(errors="replace") for i in range(len(self.started)))

    def answer_update_question(self, key):
        """The demo site offers the next launcher, so the first status probe
        asks whether to update: a second, smaller window of the same title,
        shown once the log says so."""
        self.assertTrue(eventually(lambda: "Launcher update available: v" in self.logs()),
                        "no update question; the log: " + self.logs())
        windows = self.await_windows(2)
        question = min(windows, key=lambda w: w[1][0] * w[1][1])
        press_key_in(question[0], key)

    def test_the_window_paints_its_engine_card_with_the_windows_platform_plugin(self):
        self.start_window()
        self.answer_update_question("Escape")
        self.assertTrue(eventually(lambda: len(windows_titled(TITLE)) == 1), "the question did not close")
        # The version list, the changelogs and their excerpts arrive and paint.
        time.sleep(3)
        (window, geometry), = windows_titled(TITLE)
        width, height, x, y = geometry
        # Without a window manager nobody adds a frame: the X window is the
        # client area, of the size the program fixes.
        self.assertEqual((width, height), WINDOW_SIZE, geometry)
        client = (width, height, x, y)

        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        shot = SCREENSHOTS / "windows-launcher.png"
        crop = "{}x{}+{}+{}".format(*client)
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", str(shot)], check=True, timeout=60)
        print(f"\nScreenshot of the window under Wine: {shot}", file=sys.stderr)
        # The whole client area and the engine card to the right of the side
        # bar: painted (neither black nor one flat colour).
        for name, part in [("window", (WINDOW_SIZE[0], WINDOW_SIZE[1], 0, 0)),
                           ("engine card", (WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2, WINDOW_SIZE[0] // 3, 60))]:
            mean, deviation = image_statistics(shot, part)
            self.assertGreater(mean, 0.02, f"the {name} is black")
            self.assertGreater(deviation, 0.02, f"the {name} is one flat colour")

    def test_console_commands_list_install_and_launch(self):
        status, out, err = self.run_console("--list", "--json")
        self.assertEqual(status, 0, err)
        listing = json.loads(out)
        self.assertIn("2.0.0", json.dumps(listing), out)

        status, out, err = self.run_console("--install", "2.0.0")
        self.assertEqual(status, 0, err)
        folder = self.data / "engines" / "2.0.0"
        self.assertIn("Installed 2.0.0: " + windows_path(folder / "VarnowEngine.exe"), err)
        with zipfile.ZipFile(WORK / "www" / "downloads" / "varnow-engine" / "2.0.0.zip") as archive:
            expected = {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
        installed = {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        self.assertEqual(installed, expected, "the version's folder is exactly the archive")

        config_bytes = (self.data / "config.json").read_bytes()
        self.assertIn(b"\r\n", config_bytes)
        self.assertNotRegex(config_bytes, rb"[^\r]\n", "every line ends with CR LF")
        config = json.loads(config_bytes)
        self.assertEqual(config["active_version"], "2.0.0")
        self.assertEqual(config["version_executables"]["2.0.0"], windows_path(folder / "VarnowEngine.exe"))

        self.launch_engine(folder)
        self.assertTrue(any("VarnowEngine" in command_line(pid) for pid in program_processes()))
        status, out, err = self.run_console("--install", "2.0.0")
        self.assertEqual(status, 1, err)
        self.assertIn("Version 2.0.0 is running. Stop it before ", err)
        self.stop_engine(folder)

        status, out, err = self.run_console("--launch", "9.9.9")
        self.assertEqual(status, 3, err)
        self.assertIn("Version 9.9.9 is not installed", err)

    def run_in_cmd(self, command, terminal=False):
        """`command` run by cmd in the program's folder, as typed at its
        prompt: its status, output and errors, through files as in
        run_console. With `terminal`, cmd runs in a terminal (a
        pseudo-terminal of `script`), so that the program writes to a console
        rather than to a file: what the terminal showed is then the output."""
        argv = ["wine", "cmd", "/c", command]
        if terminal:
            argv = ["script", "--quiet", "--return", "--command", shlex.join(argv), "/dev/null"]
        with open(WORK / "cmd.out", "w+b") as out, open(WORK / "cmd.err", "w+b") as err:
            status = subprocess.run(argv, cwd=self.app, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    timeout=HANG_GUARD, check=False).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def test_the_console_twin_waits_passes_the_status_and_shows_utf8_in_cmd(self):
        """The name typed alone runs VarnowLauncher.com, as cmd prefers .COM
        to .EXE; cmd does not wait for the window program itself, so the
        status of a command reaches cmd only through the twin."""
        self.assertTrue((self.app / "VarnowLauncher.com").is_file())
        status, out, err = self.run_in_cmd("VarnowLauncher --launch 9.9.9")
        self.assertEqual(status, 3, out + err)
        self.assertIn("Version 9.9.9 is not installed", err)
        status, out, err = self.run_in_cmd("VarnowLauncher --list --json")
        self.assertEqual(status, 0, out + err)
        self.assertIn("2.0.0", json.dumps(json.loads(out)))
        # In a console the text goes as characters: written as UTF-8 bytes,
        # the console's OEM code page would show "…" as three other ones.
        status, out, err = self.run_in_cmd("VarnowLauncher --install 2.0.0", terminal=True)
        self.assertEqual(status, 0, out + err)
        self.assertIn("Downloading 2.0.0…", out)
        self.assertTrue((self.data / "engines" / "2.0.0" / "VarnowEngine.exe").is_file())

    def test_a_data_folder_under_a_non_ascii_profile_and_beyond_max_path(self):
        # Wine names the profile after the Unix user, so the roaming folder
        # itself is moved: a non-ASCII name, deep enough that the engines
        # folder is past MAX_PATH (260). Wine rewrites the user's volatile
        # environment whenever its server starts, so the setting is made in the
        # running server's session and put back after the test.
        deep = self.profile / "Jürgen Šťastný 山田"
        while len(windows_path(deep)) < 250:
            deep = deep / "a folder of a user's deeply nested profile"
        roaming = deep / "AppData" / "Roaming"
        set_appdata = lambda value: subprocess.run(
            ["wine", "reg", "add", r"HKCU\Volatile Environment", "/v", "APPDATA", "/d", value, "/f"],
            capture_output=True, check=True, timeout=HANG_GUARD)
        set_appdata(windows_path(roaming))
        self.addCleanup(set_appdata, windows_path(self.profile / "AppData" / "Roaming"))
        self.addCleanup(shutil.rmtree, self.profile / "Jürgen Šťastný 山田", True)

        status, out, err = self.run_console("--install", "2.0.0")
        self.assertEqual(status, 0, err)
        folder = roaming / TITLE / "engines" / "2.0.0"
        self.assertGreater(len(windows_path(folder)), 260)
        self.assertIn("Installed 2.0.0: " + windows_path(folder / "VarnowEngine.exe"), err)
        self.assertTrue((folder / "VarnowEngine.exe").is_file())
        self.assertEqual(json.loads((roaming / TITLE / "config.json").read_bytes())["active_version"], "2.0.0")
        self.assertFalse(self.data.exists(), "nothing lands in the usual roaming folder")

        self.launch_engine(folder)
        self.stop_engine(folder)

    def test_an_install_through_the_window_cancelled_once_then_completed(self):
        # A site of the test's own behind the fault server, which holds the
        # archive's download at a third of it until the site holds "release".
        site = WORK / "www" / "held"
        shutil.rmtree(site, ignore_errors=True)
        (site / "downloads" / "varnow-engine").mkdir(parents=True)
        (site / "status.txt").write_text("online\n")
        (site / "downloads" / "varnow-engine" / "versions.txt").write_text("3.0.0\n")
        engine = (BUILD / "tools" / "VarnowEngine.exe").read_bytes()
        with zipfile.ZipFile(site / "downloads" / "varnow-engine" / "3.0.0.zip", "w") as archive:
            archive.writestr("VarnowEngine.exe", engine)
            archive.writestr("data.bin", os.urandom(1024 * 1024))
        (site / "hold-at").write_text("300000")
        faults_port = (WORK / "server" / "faults.port").read_text().strip()

        (WORK / "harness-go").unlink(missing_ok=True)
        previous = self.data / "engines" / "3.0.0"
        previous.mkdir(parents=True)
        (previous / "VarnowEngine.exe").write_bytes(b"MZ the previous engine")
        (previous / "keep.txt").write_text("the previous install")
        files = lambda folder: {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*")
                                if p.is_file()}
        before = files(previous)

        harness = subprocess.Popen(
            ["wine", str(BUILD / "tests" / "windows_program" / "window_install_harness.exe"),
             "Z:" + str(WORK / "harness-workspace"), f"https://localhost:{faults_port}/ranged/held",
             "Z:" + str(WORK / "server" / "ca.pem"), "3.0.0", "Z:" + str(WORK / "harness-go")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=dict(os.environ, QT_QPA_PLATFORM="minimal"))
        self.addCleanup(harness.stdout.close)
        lines = []
        for line in harness.stdout:
            lines.append(line.decode("utf-8", "replace").rstrip("\r\n"))
            if lines[-1].startswith(("cancelled: ", "stuck: ")):
                break
        self.assertIn("cancelled: Install cancelled.", lines)
        self.assertEqual(files(previous), before, "the cancel left the previous install as it was")

        # The server lets the download go on once the site holds "release",
        # which it takes away; the harness installs again once "harness-go" is there.
        (site / "release").write_text("")
        (WORK / "harness-go").write_text("")
        rest, _ = harness.communicate(timeout=HANG_GUARD)
        lines += rest.decode("utf-8", "replace").splitlines()
        self.assertEqual(harness.returncode, 0, lines)
        self.assertIn("finished: Installed", [line.rstrip("\r") for line in lines])
        with zipfile.ZipFile(site / "downloads" / "varnow-engine" / "3.0.0.zip") as archive:
            self.assertEqual(files(previous), {name: archive.read(name) for name in archive.namelist()})

    def test_a_second_start_hands_over_to_the_running_window(self):
        first = self.start_window()
        self.answer_update_question("Escape")
        self.assertTrue(eventually(lambda: len(windows_titled(TITLE)) == 1), "the question did not close")

        status, out, err = self.run_console()
        self.assertEqual(status, 0, out + err)
        self.assertIn("Another launcher is running; bringing it to the front.", out + err)
        self.assertIsNone(first.poll(), "the first launcher still runs")
        time.sleep(1)
        self.assertEqual(len(windows_titled(TITLE)), 1, "one window")
        self.assertIn("The launcher was started again; this window came to the front.", self.logs())

    def publish_site(self, next_launcher):
        """The demo site afresh, offering `next_launcher` as the launcher update."""
        subprocess.run([sys.executable, str(REPO / "tools" / "make_demo_catalogue.py"), str(WORK / "www"),
                        str(BUILD / "tools" / "VarnowEngine.exe"), str(next_launcher),
                        "--key", str(WORK / "signing-key.pem")], check=True, timeout=HANG_GUARD)

    def test_a_next_build_that_ends_at_once_is_rolled_back(self):
        ends_at_once = next((BUILD / "tests" / "windows_program" / "ends_at_once").glob("VarnowLauncher-*.exe"))
        self.publish_site(ends_at_once)
        self.addCleanup(self.publish_site, NEXT_LAUNCHER)
        old_build = self.exe.read_bytes()
        self.update_from_the_window()
        self.assertTrue(eventually(lambda: "the previous launcher is put back" in self.updater_logs()),
                        self.updater_logs())
        self.assertTrue(eventually(lambda: read_or_none(self.exe) == old_build),
                        "the previous build is back, byte for byte")
        self.assertFalse((self.app / "VarnowLauncher.bak").exists())

    def updater_logs(self):
        return "\n".join(p.read_text(errors="replace")
                         for p in (self.temp / "VarnowLauncher").rglob("launcher_update_*.log"))

    def update_from_the_window(self):
        """Starts the window, answers its update question yes and awaits its
        end: it closes for the updater, which waits for it to end, swaps the
        executable in place and starts it again."""
        first = self.start_window()
        self.answer_update_question("Return")
        try:
            first.wait(timeout=HANG_GUARD)
        except subprocess.TimeoutExpired:
            self.fail("the launcher did not close for the update; its log: " + self.logs())

    def test_the_launcher_update_swaps_the_executable_and_starts_the_next_build(self):
        old_build = self.exe.read_bytes()
        next_build = NEXT_LAUNCHER.read_bytes()
        self.assertNotEqual(old_build, next_build)
        self.update_from_the_window()
        updater_logs = self.updater_logs
        self.assertTrue(eventually(lambda: read_or_none(self.exe) == next_build),
                        "the executable was not replaced; the updater's log: " + updater_logs())
        # The old build has ended, so a launcher of this folder is the new one.
        from_this_folder = lambda: [pid for pid in program_processes()
                                    if windows_path(self.exe).lower() in command_line(pid).lower()
                                    or str(self.exe) in command_line(pid)]
        self.assertTrue(eventually(lambda: len(windows_titled(TITLE)) == 1 and from_this_folder()),
                        "the next build did not start; the updater's log: " + updater_logs())
        # Wine's powershell.exe is a stub that starts and runs no script, as a
        # PowerShell does whose policy refuses unsigned scripts: the launcher
        # waits for the script's start mark in vain and takes the batch route,
        # which sees the new build still running two seconds after its start.
        self.assertIn("but the PowerShell updater did not begin; trying the batch updater", updater_logs())
        # The program's folder belongs to this user: no elevation is asked for,
        # and the log says so. Wine asks for none in any case (it has no UAC),
        # so the other way is shown by the hand-off's own tests.
        self.assertIn("The launcher's folder can be written by this user; starting the updater without elevation\n"
                      "ShellExecuteW open succeeded: res=", updater_logs().replace("\r\n", "\n"))
        self.assertTrue(eventually(lambda: "Batch updater: the new launcher is running." in updater_logs()),
                        updater_logs())
        self.assertNotIn("put back", updater_logs())
        self.assertTrue(eventually(lambda: not (self.app / "VarnowLauncher.bak").exists()), updater_logs())
        self.assertEqual(self.exe.read_bytes(), next_build)
        self.assertTrue(from_this_folder(), "the next build still runs")


if __name__ == "__main__":
    unittest.main()
