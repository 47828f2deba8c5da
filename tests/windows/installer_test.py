#!/usr/bin/env python3
"""The Windows installer quillbox-pack makes on Linux (with makensis), run under Wine as a user
would: a per-user install with its Start-menu shortcut and its entry in Apps & features, an
upgrade over an earlier version, an uninstall that leaves the user's data unless asked, the
check for the WebView2 runtime, the application started once installed, and an install refused
while the application runs.

The installer is made by the native packaging tool named by QUILLBOX_HOST_PACK. The runtime is
dist/quillbox.exe of the cross build, with either the SDK's real loader (Wine has no WebView2
runtime, so the check finds none) or the test-only stand-in (which reports a runtime).

usage: installer_test.py WINE PREFIX RUNTIME STAND_IN_DLL REAL_LOADER_DLL SITE
"""
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

WINE, PREFIX, RUNTIME, STAND_IN, REAL_LOADER, SITE = sys.argv[1:7]
PACK = os.environ.get("QUILLBOX_HOST_PACK", "")
DISPLAY = os.environ.get("QUILLBOX_TEST_DISPLAY", "")
PATIENCE = 90  # Wine starts slowly on a loaded machine; nothing here measures speed.
USER_DIR = Path(PREFIX) / "drive_c" / "users" / getpass.getuser()
LOCAL = USER_DIR / "AppData" / "Local"
ROAMING = USER_DIR / "AppData" / "Roaming"
START_MENU = ROAMING / "Microsoft" / "Windows" / "Start Menu" / "Programs"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ICON = Path(SITE) / "images" / "quill.png"


def wait_for(predicate, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not (value := predicate()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)
    return value


def wine_env(display=""):
    return dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEARCH="win64",
                WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)


def wine(*args, display=""):
    return subprocess.run([WINE, *map(str, args)], env=wine_env(display), capture_output=True,
                          text=True, errors="replace", timeout=300)


def windows_path(path):
    return "C:\\" + str(Path(path).relative_to(Path(PREFIX) / "drive_c")).replace("/", "\\")


def registry(key):
    """The values of a registry key as {name: data}, or None when there is no such key."""
    out = wine("reg", "query", key)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.splitlines():
        found = re.match(r"^\s{4}(.+?)\s{4}(REG_\w+)\s{4}(.*)$", line)
        if found:
            values[found.group(1)] = found.group(3)
    return values


def x(*args):
    return subprocess.run(list(map(str, args)), env=dict(os.environ, DISPLAY=DISPLAY),
                          capture_output=True, text=True, timeout=60).stdout


def window_ids(title):
    return x("xdotool", "search", "--name", f"^{re.escape(title)}$").split()


class Installer(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-installer-"))
        # A name of its own per test: install folder, entry, Run value and data folders.
        self.app_id = "setup" + str(os.getpid()) + self._testMethodName.replace("_", "")
        self.identifier = "marrowgatekit." + self.app_id
        self.folder = LOCAL / "Programs" / self.identifier
        self.entry = UNINSTALL + "\\" + self.identifier
        self.data = [LOCAL / self.identifier, ROAMING / self.identifier]

    def tearDown(self):
        if (self.folder / "uninstall.exe").exists():
            self.uninstall("/PURGE")
        wine("reg", "delete", RUN, "/v", self.identifier, "/f")
        for folder in [self.folder, *self.data]:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def site(self, name, pages):
        folder = self.tmp / name
        for page, text in pages.items():
            (folder / page).parent.mkdir(parents=True, exist_ok=True)
            (folder / page).write_text(text)
        return folder

    def installer(self, label, site, loader, **config):
        """An installer of `site` with `loader` beside the runtime."""
        runtime = self.tmp / f"runtime-{label}"
        runtime.mkdir()
        shutil.copyfile(RUNTIME, runtime / "quillbox.exe")
        shutil.copyfile(loader, runtime / "WebView2Loader.dll")
        record = {"name": "Wine Setup", "appId": self.app_id, "targetUrl": "index.html",
                  "createServer": "true", "width": 640, "height": 480, "exeTitle": "Wine Setup",
                  "version": "1.0"}
        record.update(config)
        (self.tmp / f"{label}.json").write_text(json.dumps(record))
        out = self.tmp / f"{label}.exe"
        made = subprocess.run([PACK, "build", "--target", "windows", "--format", "nsis",
                               "--site", site, "--config", self.tmp / f"{label}.json", "--out", out,
                               "--runtime", runtime / "quillbox.exe", "--icon", ICON],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("(Windows installer)", made.stdout)
        return out

    def install_silently(self, installer):
        done = wine(installer, "/S")
        self.assertEqual(done.returncode, 0, done.stderr)

    def uninstall(self, *options):
        # The uninstaller runs on from a copy of itself in the temporary folder and returns at
        # once: what it does is seen in the files it leaves.
        wine(self.folder / "uninstall.exe", "/S", *options)
        wait_for(lambda: not (self.folder / "uninstall.exe").exists(), "the uninstaller")
        wait_for(lambda: registry(self.entry) is None, "the entry in Apps & features removed")

    def test_install_upgrade_and_uninstall_keep_what_is_the_users(self):
        title = 'Wine $Setup "One"'  # a $ and quotes, which the script must carry as text
        first = self.installer("v1", self.site("v1", {"index.html": "1", "old.html": "old",
                                                       "docs/a.html": "a"}),
                               REAL_LOADER, name=title, version="1.0")
        self.install_silently(first)
        for file in ("quillbox.exe", "WebView2Loader.dll", "uninstall.exe",
                     "resources/config.json", "resources/icon.ico", "resources/www/old.html",
                     "resources/www/docs/a.html"):
            self.assertTrue((self.folder / file).is_file(), file)
        self.assertEqual((self.folder / "resources/icon.ico").read_bytes()[:4], b"\0\0\1\0")
        shortcut = START_MENU / 'Wine $Setup _One_.lnk'
        self.assertTrue(shortcut.is_file(), sorted(p.name for p in START_MENU.iterdir()))
        entry = registry(self.entry)
        uninstaller = windows_path(self.folder / "uninstall.exe")
        self.assertEqual(entry["DisplayName"], title)
        self.assertEqual(entry["DisplayVersion"], "1.0")
        self.assertEqual(entry["UninstallString"], f'"{uninstaller}"')
        self.assertEqual(entry["QuietUninstallString"], f'"{uninstaller}" /S')
        self.assertEqual(entry["InstallLocation"], windows_path(self.folder))

        # What the application and its user leave behind while it is installed.
        wine("reg", "add", RUN, "/v", self.identifier, "/d", "start", "/f")
        for folder in self.data:
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "kept.json").write_text("{}")
        (self.folder / "notes.txt").write_text("the user's")

        second = self.installer("v2", self.site("v2", {"index.html": "2", "docs/a.html": "a2"}),
                                REAL_LOADER, name=title, version="2.0")
        self.install_silently(second)
        self.assertFalse((self.folder / "resources/www/old.html").exists())
        self.assertEqual((self.folder / "resources/www/docs/a.html").read_text(), "a2")
        self.assertEqual(registry(self.entry)["DisplayVersion"], "2.0")
        self.assertIn(self.identifier, registry(RUN), "an upgrade keeps start at login")
        self.assertTrue(shortcut.is_file())
        self.assertTrue((self.folder / "notes.txt").is_file())

        self.uninstall()
        self.assertFalse((self.folder / "quillbox.exe").exists())
        self.assertFalse((self.folder / "resources/www").exists())
        self.assertTrue((self.folder / "notes.txt").is_file(), "a file of the user's stays")
        self.assertFalse(shortcut.exists())
        self.assertNotIn(self.identifier, registry(RUN) or {})
        for folder in self.data:
            self.assertTrue((folder / "kept.json").is_file(), "data stays unless asked")

        (self.folder / "notes.txt").unlink()
        self.install_silently(second)
        self.uninstall("/PURGE")
        for folder in [self.folder, *self.data]:
            self.assertFalse(folder.exists(), folder)

    @unittest.skipUnless(DISPLAY, "no X display (QUILLBOX_TEST_DISPLAY)")
    def test_webview2_check_and_the_application_started_after_install(self):
        site = self.site("site", {"index.html": "<title>Setup probe</title>"})
        # No runtime (the SDK's loader under Wine): the user is told where to get it.
        without = self.installer("without", site, REAL_LOADER)
        process = subprocess.Popen([WINE, without], env=wine_env(DISPLAY),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            box = wait_for(lambda: window_ids("Wine Setup Setup"), "the missing-runtime question")[0]
            x("xdotool", "windowactivate", "--sync", box, "key", "n")
            self.assertEqual(process.wait(timeout=PATIENCE), 0)
        finally:
            process.kill()
        self.assertTrue((self.folder / "quillbox.exe").is_file(), "installed all the same")

        # With a runtime (the stand-in): no question, and the installed application starts.
        with_runtime = self.installer("with", site, STAND_IN)
        process = subprocess.Popen([WINE, with_runtime], env=wine_env(DISPLAY),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(process.wait(timeout=PATIENCE), 0)
            window = wait_for(lambda: window_ids("Wine Setup"), "the installed application")[0]
            self.assertEqual(window_ids("Wine Setup Setup"), [])
            # While it runs its files are in use: the installer stops rather than half-replace
            # them (silently: exit code 2).
            self.assertEqual(wine(with_runtime, "/S").returncode, 2)
            x("wmctrl", "-i", "-c", hex(int(window)))
            wait_for(lambda: not window_ids("Wine Setup"), "the application closed")
        finally:
            process.kill()


if __name__ == "__main__":
    if not Path(PACK).is_file():
        sys.exit(f"no native quillbox-pack at QUILLBOX_HOST_PACK={PACK!r}: build the native "
                 "tree first (the installer is made on Linux)")
    unittest.main(argv=sys.argv[:1], verbosity=2)
