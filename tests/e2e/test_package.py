"""The packages quillbox-pack makes, read back with the tools a user has: tar, dpkg-deb,
desktop-file-validate and lintian; the launcher of an unpacked .deb started under Xvfb; and a
per-user install and uninstall in a private home."""

import json
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import BUILD, EXAMPLE_CONFIG, EXAMPLE_SITE, App, DesktopTest, run, wait_for  # noqa: E402

PACK = BUILD / "quillbox-pack"
ICON = EXAMPLE_SITE / "images" / "quill.png"  # 128 x 128
IDENTIFIER = "marrowgatekit.QuillboxExample"
PACKAGE = "quillbox-example"
MAINTAINER = "Jane Doe <jane@example.org>"


def pack(*args, env=None, check=True):
    return run([str(PACK), *map(str, args)], env=env, timeout=300, check=check)


def build(tmp, out, *extra, **config):
    cfg = json.loads(EXAMPLE_CONFIG.read_text())
    cfg.update(config)
    source = Path(tmp) / "config.json"
    source.write_text(json.dumps(cfg, ensure_ascii=False))
    return pack("build", "--site", EXAMPLE_SITE, "--config", source, "--out", out,
                "--icon", ICON, "--runtime", BUILD / "quillbox", *extra)


def png_size(path):
    data = Path(path).read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


def desktop_entry(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        if "=" in line and not line.startswith("["):
            key, value = line.split("=", 1)
            values[key] = value
    return values


def tree(root):
    """Every path under root with its kind, for before-and-after comparisons."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            found.add((str(path.relative_to(root)), "dir" if path.is_dir() else "file"))
    return found


class Archives(unittest.TestCase):
    """One .tar.gz and one .deb of examples/site, made once and read back by several tests."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="quillbox-pack-"))
        cls.deb = cls.tmp / f"{PACKAGE}_1.0.0.deb"
        cls.built = build(cls.tmp, cls.deb, "--format", "deb", "--maintainer", MAINTAINER)
        cls.root = cls.tmp / "root"
        run(["dpkg", "-x", str(cls.deb), str(cls.root)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_tar_holds_one_top_folder_that_runs_as_it_is(self):
        archive = self.tmp / "my-app.tar.gz"
        result = build(self.tmp, archive, "--format", "tar")
        self.assertRegex(result.stdout, rf"^built {archive} \(archive\): \d+ files, .*, "
                                        rf"identifier {IDENTIFIER}, start page from the local server\n$")
        names = run(["tar", "-tzf", str(archive)]).stdout.split()
        self.assertEqual({n.split("/")[0] for n in names}, {"my-app"})
        for name in ("my-app/quillbox", "my-app/resources/config.json",
                     "my-app/resources/icon.png", "my-app/resources/www/index.html"):
            self.assertIn(name, names)
        listing = run(["tar", "-tvzf", str(archive)]).stdout
        self.assertRegex(listing, r"-rwxr-xr-x 0/0 .* my-app/quillbox\n")
        unpacked = self.tmp / "unpacked"
        unpacked.mkdir()
        run(["tar", "-xzf", str(archive), "-C", str(unpacked)])
        config = json.loads(pack("unseal", unpacked / "my-app/resources/config.json").stdout)
        self.assertEqual(config["appId"], "Quillbox Example")

    def test_deb_fields_come_from_the_config_and_the_runtime_libraries(self):
        self.assertIn(f"identifier {IDENTIFIER}", self.built.stdout)
        fields = run(["dpkg-deb", "-f", str(self.deb)]).stdout
        control = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line
                       and not line.startswith(" "))
        self.assertEqual(control["Package"], PACKAGE)
        self.assertEqual(control["Version"], "1.0.0")
        self.assertEqual(control["Maintainer"], MAINTAINER)
        self.assertEqual(control["Architecture"],
                         run(["dpkg", "--print-architecture"]).stdout.strip())
        depends = control["Depends"]
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"):
            self.assertRegex(depends, rf"(^|, ){library}\b")
        info = run(["dpkg-deb", "-I", str(self.deb)]).stdout
        self.assertIn("Installed-Size:", info)

    def test_deb_lays_out_the_app_launcher_entry_and_icons(self):
        listing = run(["dpkg-deb", "-c", str(self.deb)]).stdout
        self.assertRegex(listing, rf"-rwxr-xr-x root/root .* \./opt/{IDENTIFIER}/quillbox\n")
        self.assertIn(f"./usr/bin/{PACKAGE} -> /opt/{IDENTIFIER}/quillbox", listing)
        for path in (f"./opt/{IDENTIFIER}/resources/config.json",
                     f"./opt/{IDENTIFIER}/resources/www/index.html",
                     f"./usr/share/applications/{IDENTIFIER}.desktop",
                     f"./usr/share/doc/{PACKAGE}/copyright"):
            self.assertIn(path, listing)
        hicolor = self.root / "usr/share/icons/hicolor"
        sizes = sorted(int(d.name.split("x")[0]) for d in hicolor.iterdir())
        self.assertEqual(sizes, [16, 22, 24, 32, 48, 64, 128])  # none larger than the source
        for size in sizes:
            icon = hicolor / f"{size}x{size}/apps/{IDENTIFIER}.png"
            self.assertEqual(png_size(icon), (size, size))

    def test_desktop_entry_validates_and_matches_the_window_class(self):
        entry = self.root / f"usr/share/applications/{IDENTIFIER}.desktop"
        check = run(["desktop-file-validate", str(entry)], check=False)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        values = desktop_entry(entry)
        self.assertEqual(values["StartupWMClass"], IDENTIFIER)
        self.assertEqual(values["Icon"], IDENTIFIER)
        self.assertEqual(values["Exec"], PACKAGE)
        self.assertEqual(values["Name"], "Quillbox Example")

    def test_lintian_finds_nothing(self):
        result = run(["lintian", "--fail-on", "error,warning", str(self.deb)], timeout=600,
                     check=False)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((result.returncode, tags), (0, []), result.stdout + result.stderr)

    def test_deb_ships_the_stripped_runtime_and_its_symbols_stay_beside_it(self):
        debug = self.tmp / f"{PACKAGE}_1.0.0.debug"
        self.assertIn(f"its debug symbols are kept apart, in {debug}", self.built.stderr)
        shipped = self.root / f"opt/{IDENTIFIER}/quillbox"
        sections = run(["readelf", "-S", "-W", str(shipped)]).stdout
        self.assertNotIn(" .symtab ", sections)
        self.assertNotIn(" .debug_info ", sections)
        link = subprocess.run(["readelf", "-p", ".gnu_debuglink", str(shipped)],
                              capture_output=True, check=True).stdout
        self.assertIn(f"]  {debug.name}\n".encode(), link)
        self.assertIn(" .debug_info ", run(["readelf", "-S", "-W", str(debug)]).stdout)
        self.assertLess(shipped.stat().st_size, (BUILD / "quillbox").stat().st_size)
        listing = run(["dpkg-deb", "-c", str(self.deb)]).stdout
        self.assertNotIn(".debug", listing)

    def test_options_override_the_debian_fields(self):
        deb = self.tmp / "other.deb"
        build(self.tmp, deb, "--format", "deb", "--maintainer", MAINTAINER, "--package-name",
              "other-name", "--package-version", "2.1-3")
        fields = run(["dpkg-deb", "-f", str(deb), "Package", "Version"]).stdout
        self.assertEqual(fields, "Package: other-name\nVersion: 2.1-3\n")
        listing = run(["dpkg-deb", "-c", str(deb)]).stdout
        self.assertIn("./usr/share/doc/other-name/changelog.Debian.gz", listing)
        self.assertIn("./usr/bin/other-name -> ", listing)

    def test_deb_mistakes_are_refused_before_anything_is_written(self):
        cases = [
            (dict(version=""), ["--maintainer", MAINTAINER], "needs a version"),
            (dict(version="v1"), ["--maintainer", MAINTAINER], "is not a Debian version"),
            (dict(name="日本"), ["--maintainer", MAINTAINER], "--package-name"),
            ({}, ["--maintainer", "nobody"], "needs a maintainer"),
            ({}, [], "needs a maintainer"),
        ]
        env = {k: v for k, v in os.environ.items() if k not in ("DEBFULLNAME", "DEBEMAIL")}
        for config, extra, message in cases:
            with self.subTest(message=message, config=config):
                deb = self.tmp / "refused.deb"
                cfg = json.loads(EXAMPLE_CONFIG.read_text())
                cfg.update(config)
                (self.tmp / "refused.json").write_text(json.dumps(cfg, ensure_ascii=False))
                result = pack("build", "--site", EXAMPLE_SITE, "--config",
                              self.tmp / "refused.json", "--out", deb, "--format", "deb",
                              "--runtime", BUILD / "quillbox", *extra, env=env, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(deb.exists())
                self.assertEqual([p for p in self.tmp.iterdir() if p.name.startswith(".")], [])


class DebianMetadata(unittest.TestCase):
    """Names lintian reads differently and the metadata options, each package read back and
    checked by lintian and desktop-file-validate."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-pack-meta-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_names_and_metadata_make_lintian_clean_packages(self):
        licence = self.tmp / "LICENSE"
        licence.write_text("Copyright (c) 2024 The Notes Authors\n\nPermission is hereby "
                           "granted, free of charge, to any person obtaining a copy.\n")
        cases = [
            # name, options, control fields, lines of the copyright file, desktop entry values
            ("2048", [], {"Package": "2048", "Description": "Desktop application of 2048"},
             ["The licence of 2048 was not stated"], {"Categories": "Utility;"}),
            ("Shop", ["--description", "Offline shop for the corner store", "--categories",
                      "Office,Finance", "--homepage", "https://shop.example.org/", "--license",
                      "GPL-3.0-or-later"],
             {"Package": "shop", "Description": "Offline shop for the corner store",
              "Homepage": "https://shop.example.org/"},
             ["License: GPL-3.0-or-later", "/usr/share/common-licenses/GPL-3."],
             {"Categories": "Office;Finance;", "Comment": "Offline shop for the corner store"}),
            ("Notes", ["--license", licence], {"Package": "notes",
                                               "Description": "Desktop application of Notes"},
             ["The licence of Notes:", "Copyright (c) 2024 The Notes Authors"], {}),
        ]
        for name, options, fields, copyright, entry_values in cases:
            with self.subTest(name=name):
                deb = self.tmp / f"{name}.deb"
                build(self.tmp, deb, "--format", "deb", "--maintainer", MAINTAINER, *options,
                      name=name, appId=name)
                control = run(["dpkg-deb", "-f", str(deb), *fields]).stdout
                firsts = dict(line.split(": ", 1) for line in control.splitlines()
                              if not line.startswith(" "))
                self.assertEqual(firsts, fields)
                root = self.tmp / f"root-{name}"
                run(["dpkg", "-x", str(deb), str(root)])
                text = (root / f"usr/share/doc/{fields['Package']}/copyright").read_text()
                for line in copyright:
                    self.assertIn(line, text)
                self.assertIn(f"Copyright (C) the authors of {name}", text)
                entry = root / f"usr/share/applications/marrowgatekit.{name}.desktop"
                check = run(["desktop-file-validate", str(entry)], check=False)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                values = desktop_entry(entry)
                self.assertEqual(values["Name"], name)
                for key, value in entry_values.items():
                    self.assertEqual(values[key], value)
                result = run(["lintian", "--fail-on", "error,warning", str(deb)], timeout=600,
                             check=False)
                tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
                self.assertEqual((result.returncode, tags), (0, []), result.stdout + result.stderr)


def installer_strings(exe):
    """The strings of an NSIS installer's own script, read from its LZMA-packed header; a
    reference to a language string (code 1 and its number) reads as "$", the only one the
    configuration's texts hold."""
    import lzma
    data = Path(exe).read_bytes()
    at = data.index(b"\xef\xbe\xad\xdeNullsoftInst") - 4  # flags, signature, header size, size
    packed = data[at + 28:]
    # Solid LZMA: 5 bytes of properties, then the stream; the .lzma format adds an unknown size.
    stream = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(
        packed[:5] + b"\xff" * 8 + packed[5:])
    size = struct.unpack("<I", stream[:4])[0]
    text = stream[4:4 + size].decode("utf-16-le", errors="replace")
    return set(re.sub("\x01.", "$", text, flags=re.S).split("\0"))


class WindowsPackages(unittest.TestCase):
    """Packages of the Windows runtime made here: read back with zipfile, and the installer's
    script built by makensis (run under Wine by tests/windows/installer_test.py). The runtime is
    a stand-in file: these packages only carry it."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-pack-windows-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        runtime = self.tmp / "runtime"
        runtime.mkdir()
        (runtime / "quillbox.exe").write_bytes(b"MZ stand-in runtime")
        (runtime / "WebView2Loader.dll").write_bytes(b"MZ stand-in loader")
        self.runtime = runtime / "quillbox.exe"

    def site(self, *names):
        site = self.tmp / "site"
        for name in ("index.html", *names):
            (site / name).parent.mkdir(parents=True, exist_ok=True)
            (site / name).write_text(name)
        return site

    def build(self, site, out, *extra, check=True):
        runtime = [] if "--no-runtime" in extra else ["--runtime", self.runtime]
        return pack("build", "--target", "windows", "--site", site, "--config", EXAMPLE_CONFIG,
                    "--out", out, "--icon", ICON, *runtime, *extra, check=check)

    def test_zip_holds_one_top_folder_with_utf8_names(self):
        import zipfile
        archive = self.tmp / "My App.zip"
        result = self.build(self.site("文档/说明.html"), archive, "--format", "zip")
        self.assertRegex(result.stdout, rf"^built {archive} \(Windows archive\): \d+ files, ")
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            self.assertEqual({n.split("/")[0] for n in names}, {"My App"})
            for name in ("My App/quillbox.exe", "My App/WebView2Loader.dll",
                         "My App/resources/config.json", "My App/resources/icon.png",
                         "My App/resources/www/文档/说明.html"):
                self.assertIn(name, names)
            info = z.getinfo("My App/resources/www/文档/说明.html")
            self.assertTrue(info.flag_bits & 0x800, "the UTF-8 flag Windows reads")
            self.assertEqual(z.read("My App/WebView2Loader.dll"), b"MZ stand-in loader")
            config = z.read("My App/resources/config.json")
        stored = self.tmp / "config.json"
        stored.write_bytes(config)
        self.assertEqual(json.loads(pack("unseal", stored).stdout)["appId"], "Quillbox Example")

    @unittest.skipUnless(shutil.which("x86_64-w64-mingw32-gcc"), "needs MinGW's compiler")
    def test_a_runtime_with_symbols_is_shipped_stripped_with_its_symbols_beside(self):
        import zipfile
        source = self.tmp / "main.c"
        source.write_text("int main(void) { return 0; }\n")
        run(["x86_64-w64-mingw32-gcc", "-g", str(source), "-o", str(self.runtime)])

        def coff_symbols(exe):
            data = Path(exe).read_bytes()
            pe = struct.unpack("<I", data[0x3C:0x40])[0]
            return struct.unpack("<II", data[pe + 12:pe + 20])  # table's place, symbols

        self.assertNotEqual(coff_symbols(self.runtime)[1], 0)
        archive = self.tmp / "My App.zip"
        result = self.build(self.site(), archive, "--format", "zip")
        debug = self.tmp / "My App.debug"
        self.assertIn(f"its debug symbols are kept apart, in {debug}", result.stderr)
        shipped = self.tmp / "shipped.exe"
        with zipfile.ZipFile(archive) as z:
            shipped.write_bytes(z.read("My App/quillbox.exe"))
        self.assertEqual(coff_symbols(shipped)[1], 0)
        link = run(["x86_64-w64-mingw32-objcopy", "--dump-section",
                    f".gnu_debuglink={self.tmp / 'link'}", str(shipped),
                    str(self.tmp / "scratch.exe")])
        self.assertTrue((self.tmp / "link").read_bytes().startswith(b"My App.debug\0"), link)
        self.assertIn(".debug_info", run(["x86_64-w64-mingw32-objdump", "-h", str(debug)]).stdout)

    def test_installer_is_built_with_its_icon(self):
        installer = self.tmp / "setup.exe"
        result = self.build(self.site(), installer, "--format", "nsis")
        self.assertIn("(Windows installer)", result.stdout)
        self.assertEqual(installer.read_bytes()[:2], b"MZ")
        # The installer's own icon is the application's, at Windows' sizes up to the image's.
        icons = run(["wrestool", "-l", "--type=14", str(installer)]).stdout
        self.assertEqual(icons.count("--type=14"), 1, icons)
        icon = self.tmp / "installer.ico"
        run(["wrestool", "-x", "--type=14", "-o", str(icon), str(installer)])
        sizes = run(["icotool", "-l", str(icon)]).stdout
        self.assertEqual(re.findall(r"--width=(\d+)", sizes), ["16", "24", "32", "48", "64"])
        self.assertEqual([p.name for p in self.tmp.iterdir() if p.name.startswith(".")], [])

    def test_installer_holds_every_name_as_written(self):
        # Each name spells something makensis would otherwise read: a define, an escape, a
        # variable, a language string, the end of the string, a command, a comment.
        names = ["${NSISDIR}", "$\\n", "ends with $\\", "$INSTDIR", "$$", '"quoted"',
                 "$(^Name)", "a\\b\\", "$%HOME%", "记事本 工具", "!important; really"]
        for name in names:
            with self.subTest(name=name):
                cfg = json.loads(EXAMPLE_CONFIG.read_text())
                chinese = name.startswith("记")
                cfg.update(name=name, version=f"1.0 {name}", useEnglish=str(not chinese).lower())
                config = self.tmp / "hostile.json"
                config.write_text(json.dumps(cfg, ensure_ascii=False))
                installer = self.tmp / "hostile.exe"
                installer.unlink(missing_ok=True)
                result = pack("build", "--target", "windows", "--site", self.site(), "--config",
                              config, "--out", installer, "--runtime", self.runtime, "--format",
                              "nsis", check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                found = installer_strings(installer)
                self.assertIn(name, found, "the name in Apps & features")
                self.assertIn(f"1.0 {name}", found, "the version in Apps & features")
                running = ("{} 正在运行。请先关闭它，然后选择“重试”。" if chinese
                           else "{} is running. Close it, then choose Retry.")
                self.assertIn(running.format(name), found)

    def test_what_windows_cannot_hold_is_refused_before_anything_is_written(self):
        cases = [
            (["CON.html"], ["--format", "zip"], "cannot be a file on Windows"),
            (["notes. "], ["--format", "zip"], "cannot be a file on Windows"),
            (["a:b.html"], ["--format", "zip"], "cannot be a file on Windows"),
            (["Logo.png", "logo.png"], ["--format", "zip"], "differ in case only"),
            ([], ["--format", "deb"], "is not one of dir, zip, nsis"),
            ([], ["--format", "nsis", "--no-runtime"], "needs the runtime"),
        ]
        for names, extra, message in cases:
            with self.subTest(message=message, names=names):
                shutil.rmtree(self.tmp / "site", ignore_errors=True)
                out = self.tmp / ("refused.zip" if "zip" in extra else "refused.exe")
                result = self.build(self.site(*names), out, *extra, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())
                self.assertEqual([p for p in self.tmp.iterdir() if p.name.startswith(".")], [])


class UserInstall(unittest.TestCase):
    """install and uninstall in a home of their own (XDG folders pointed into it)."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-install-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = self.tmp / "home"
        self.env = dict(os.environ, HOME=str(self.home),
                        XDG_DATA_HOME=str(self.home / ".local/share"),
                        XDG_CONFIG_HOME=str(self.home / ".config"),
                        XDG_CACHE_HOME=str(self.home / ".cache"))
        (self.home / ".local/share").mkdir(parents=True)
        (self.home / ".config").mkdir()
        (self.home / ".cache").mkdir()
        (self.home / "notes.txt").write_text("the user's own")
        # The package lives in a folder whose name needs quoting in Exec.
        self.package = self.tmp / "My Apps" / "quill $box"
        build(self.tmp, self.package)

    def test_install_then_uninstall_purge_leaves_the_home_as_it_was(self):
        before = tree(self.home)
        result = pack("install", self.package, env=self.env)
        self.assertIn(f"installed {IDENTIFIER}", result.stdout)
        share = self.home / ".local/share"
        entry = share / f"applications/{IDENTIFIER}.desktop"
        check = run(["desktop-file-validate", str(entry)], check=False)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        values = desktop_entry(entry)
        self.assertEqual(values["Exec"], f'"{self.package}/quillbox"'.replace("$", "\\\\$"))
        self.assertEqual(values["StartupWMClass"], IDENTIFIER)
        self.assertEqual(png_size(share / f"icons/hicolor/48x48/apps/{IDENTIFIER}.png"), (48, 48))

        # What the running application leaves: start at login, web data, cache, window state
        # and remembered port; and another application's data, which must stay.
        for path in (self.home / f".config/autostart/{IDENTIFIER}.desktop",
                     share / IDENTIFIER / "server-port",
                     share / IDENTIFIER / "storage/localstorage.db",
                     self.home / f".cache/{IDENTIFIER}/WebKitCache/x",
                     self.home / f".config/{IDENTIFIER}/.window-state.json",
                     share / "marrowgatekit.Other/server-port"):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("x")
        other = tree(self.home) - before

        result = pack("uninstall", "--purge", IDENTIFIER, env=self.env)
        self.assertIn(f"removed {entry}", result.stdout)
        self.assertIn(f"removed {share / IDENTIFIER}", result.stdout)
        after = tree(self.home)
        kept_of_other = {p for p in other if "marrowgatekit.Other" in p[0]}
        self.assertEqual(after, before | kept_of_other)
        self.assertEqual((self.home / "notes.txt").read_text(), "the user's own")

    def test_uninstall_without_purge_keeps_the_data(self):
        pack("install", self.package, env=self.env)
        data = self.home / f".local/share/{IDENTIFIER}/server-port"
        data.parent.mkdir(parents=True)
        data.write_text("8080\n")
        pack("uninstall", IDENTIFIER, env=self.env)
        self.assertFalse((self.home / f".local/share/applications/{IDENTIFIER}.desktop").exists())
        self.assertEqual(data.read_text(), "8080\n")

    def test_uninstall_refuses_what_is_not_an_identifier(self):
        victim = self.home / ".local/share/victim"
        victim.mkdir(parents=True)
        for name in ("", "..", "../victim", "marrowgatekit.", "marrowgatekit.a/../../victim",
                     "victim", "marrowgatekit.a b", "/etc"):
            with self.subTest(name=name):
                result = pack("uninstall", "--purge", name, env=self.env, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(victim.exists())


class Progress(unittest.TestCase):
    """A large site shows how the copy goes on a terminal, and only there."""

    def test_progress_line_on_a_terminal_only(self):
        tmp = Path(tempfile.mkdtemp(prefix="quillbox-progress-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        site = tmp / "site"
        (site / "many").mkdir(parents=True)
        (site / "index.html").write_text("<title>Many</title>")
        for i in range(600):
            (site / "many" / f"{i}.txt").write_text(str(i))
        (tmp / "config.json").write_text('{"name": "Many"}')
        args = [str(PACK), "build", "--site", str(site), "--config", str(tmp / "config.json"),
                "--icon", str(ICON), "--no-runtime", "--out"]

        quiet = run(args + [str(tmp / "piped")])
        self.assertEqual(quiet.stderr, "")

        controller, terminal = pty.openpty()
        proc = subprocess.Popen(args + [str(tmp / "on-terminal")], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other side is closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(controller)
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"copying the site: 601 of 601 files (100%)", seen)
        self.assertIn(b"copying the site: 301 of 601 files (50%)", seen)
        self.assertTrue(out.startswith(b"built "))


class InstalledLauncher(DesktopTest):
    """The .deb unpacked into a scratch root and its launcher started as a user would; /opt is
    the scratch root's in a mount namespace of the launcher's own."""

    def test_the_launcher_of_the_unpacked_deb_shows_the_site(self):
        tmp = self.desk.tmp
        deb = tmp / "app.deb"
        build(tmp, deb, "--format", "deb", "--maintainer", MAINTAINER)
        root = tmp / "root"
        run(["dpkg", "-x", str(deb), str(root)])
        launcher = root / "usr/bin" / PACKAGE
        self.assertEqual(os.readlink(launcher), f"/opt/{IDENTIFIER}/quillbox")
        app = App(self.desk, root / "opt" / IDENTIFIER)
        app.exe = launcher
        wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'mount --bind "{root}/opt" /opt && exec "$0" "$@"']
        app.start(wrap=wrap)
        self.addCleanup(app.stop)
        win = app.main_window(timeout=60)
        wait_for(lambda: self.desk.title(win) == "Quillbox Example", 60,
                 what=f"the page title (now {self.desk.title(win)!r})")
        self.assertIn(IDENTIFIER, self.desk.prop(win, "WM_CLASS"))



class UninstallWhileRunning(DesktopTest):
    """uninstall of an application that runs, started as a user would, in private mode with
    neither single instance nor a server: the runtime's running lock alone tells that it runs."""

    def test_uninstall_waits_for_the_application_to_close_unless_forced(self):
        app = self.package(privateMode="true", singleInstance="false", createServer="false")
        env = self.desk.env
        home = Path(env["HOME"])
        share = Path(env["XDG_DATA_HOME"])
        entry = share / f"applications/{IDENTIFIER}.desktop"
        data = share / IDENTIFIER / "storage/localstorage.db"
        data.parent.mkdir(parents=True)
        data.write_text("the user's data")
        pack("install", app.folder, env=env)
        app.start()
        self.addCleanup(app.stop)
        app.main_window(timeout=60)

        before = tree(home)
        for extra in (["--purge"], []):
            with self.subTest(extra=extra):
                result = pack("uninstall", *extra, IDENTIFIER, env=env, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{IDENTIFIER} is running: close it first", result.stderr)
                self.assertEqual(result.stdout, "")
                # The running copy may add files of its own meanwhile; none may go.
                self.assertEqual(before - tree(home), set())

        result = pack("uninstall", "--force", IDENTIFIER, env=env)
        self.assertIn(f"{IDENTIFIER} is running; removed anyway (--force)", result.stdout)
        self.assertIn(f"removed {entry}", result.stdout)
        self.assertFalse(entry.exists())
        self.assertTrue(data.exists(), "without --purge the data stays")

        app.stop()
        result = pack("uninstall", "--purge", IDENTIFIER, env=env)
        self.assertNotIn("running", result.stdout)
        self.assertIn(f"removed {share / IDENTIFIER}", result.stdout)
        self.assertFalse(data.exists())

if __name__ == "__main__":
    unittest.main(verbosity=2)
