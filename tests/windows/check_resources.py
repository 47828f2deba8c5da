#!/usr/bin/env python3
"""Checks the Windows resources of an executable: icon group 32512 with six 32-bit images,
the version block, the manifest's Common-Controls 6.0 dependency, per-monitor (v2) DPI
awareness, supported systems and long paths, and that it imports from system DLLs only."""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

wrestool, icotool, objdump, exe = sys.argv[1:5]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def resource(kind, name=None):
    args = [wrestool, "-x", "--raw", f"--type={kind}"] + ([f"--name={name}"] if name else []) + [exe]
    return subprocess.run(args, check=True, capture_output=True).stdout


listing = subprocess.run([wrestool, "-l", exe], check=True, capture_output=True, text=True).stdout
check("--type=14 --name=32512" in listing, f"no icon group 32512 in:\n{listing}")

# The icon group, rebuilt as an .ico file and listed image by image.
with tempfile.TemporaryDirectory() as tmp:
    ico = os.path.join(tmp, "group.ico")
    subprocess.run([wrestool, "-x", "--type=14", "--name=32512", "-o", ico, exe], check=True)
    icons = subprocess.run([icotool, "-l", ico], check=True, capture_output=True, text=True).stdout
entries = [dict(f.lstrip("-").split("=", 1) for f in line.split() if "=" in f) for line in icons.splitlines()]
check(sorted(int(e["width"]) for e in entries) == [16, 32, 48, 64, 128, 256], f"icon sizes:\n{icons}")
check(all(e["width"] == e["height"] and e["bit-depth"] == "32" for e in entries), f"icon images:\n{icons}")


def version_nodes(data, at=0):
    """The VS_VERSIONINFO tree: (key, value bytes, value type, children) for the node at `at`."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if value_type == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = version_nodes(data, pos)
        children.append(child)
        pos = (pos + struct.unpack_from("<H", data, pos)[0] + 3) & ~3
    return key, value, value_type, children


root = version_nodes(resource(16))
check(root[0] == "VS_VERSION_INFO", f"version root {root[0]!r}")
fixed = struct.unpack_from("<13I", root[1])
check(fixed[0] == 0xFEEF04BD, "no VS_FIXEDFILEINFO")
check((fixed[2], fixed[3]) == (0x00010000, 0), f"file version {fixed[2]:#x} {fixed[3]:#x}")
check((fixed[4], fixed[5]) == (0x00010000, 0), f"product version {fixed[4]:#x} {fixed[5]:#x}")
strings = {}
for block in root[3]:
    if block[0] == "StringFileInfo":
        for table in block[3]:
            for key, value, _, _ in table[3]:
                strings[key] = value.decode("utf-16-le").rstrip("\0")
expected = {"ProductName": "quillbox", "FileDescription": "quillbox", "ProductVersion": "1.0.0",
            "FileVersion": "1.0.0"}
for key, value in expected.items():
    check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, not {value!r}")

manifest = ET.fromstring(resource(24, 1))
ns = {"asm": "urn:schemas-microsoft-com:asm.v1"}
identities = [i.attrib for i in manifest.findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)]
check({"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
       "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"} in identities,
      f"no Common-Controls 6.0.0.0 dependency in {identities}")
settings = "{urn:schemas-microsoft-com:asm.v3}"
awareness = manifest.find(f"{settings}application/{settings}windowsSettings/"
                          "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
check(awareness is not None and awareness.text.split(",")[0].strip() == "PerMonitorV2",
      f"DPI awareness is {None if awareness is None else awareness.text!r}, not PerMonitorV2 first")

compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
systems = {s.attrib.get("Id") for s in manifest.findall(
    f"{compatibility}compatibility/{compatibility}application/{compatibility}supportedOS")}
check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in systems,
      f"Windows 10 and 11 not among the supported systems {sorted(systems)}")
long_paths = manifest.find(f"{settings}application/{settings}windowsSettings/"
                           "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")
check(long_paths is not None and long_paths.text.strip() == "true", "not long-path aware")

# Only DLLs every Windows has: a MinGW runtime DLL (libstdc++, libgcc, libwinpthread) would be
# missing on the user's machine. DPI awareness is the manifest's, never a call that only Windows
# 10 1703 and later have.
dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
imported = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")}
system = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "mswsock.dll", "shell32.dll", "user32.dll",
          "ws2_32.dll", "msvcrt.dll", "ole32.dll", "comctl32.dll", "shlwapi.dll", "version.dll",
          "crypt32.dll", "bcrypt.dll", "dwmapi.dll", "uxtheme.dll", "oleaut32.dll", "shcore.dll"}
check(imported and imported <= system, f"imports beyond the system's DLLs: {sorted(imported - system)}")
check("SetProcessDpiAwarenessContext" not in dump, "SetProcessDpiAwarenessContext is imported")

for failure in failures:
    print("FAIL:", failure)
print(f"{exe}: icon group 32512 ({len(entries)} images), version {strings.get('FileVersion')}, "
      f"{len(identities)} manifest dependencies")
sys.exit(1 if failures else 0)
