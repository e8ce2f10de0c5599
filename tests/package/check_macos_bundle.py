#!/usr/bin/python3
"""Lays out the macOS app bundle on this system and checks it: the install
tree of cmake/macos_bundle.cmake with stand-in programs
(tests/package/macos_bundle), its Info.plist read with plistlib, its icon
read back with icns2png, and the ad-hoc signing step run last on the whole
app by a recording stand-in for codesign.

Usage: check_macos_bundle.py SOURCE_DIR CMAKE_GENERATOR CXX_COMPILER
"""
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from check_support import check, failures

APP = "KelvoroBridge.app"
EXPECTED_FILES = {
    "Contents/Info.plist",
    "Contents/MacOS/KelvoroBridge",
    "Contents/MacOS/kelvoro-bridge-gui",
    "Contents/Resources/KelvoroBridge.icns",
    "Contents/Resources/Logo.ico",
    "Contents/Resources/Logo@2x.png",
}


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, timeout=600)


def png_size(data):
    # The IHDR chunk follows the 8-byte signature: width and height first.
    return struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else None


def main():
    source, generator, compiler = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    version = re.search(r"project\(KelvoroBridge VERSION (\S+)", (source / "CMakeLists.txt").read_text()).group(1)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        prefix = tmp / "dist"
        # The signing program: records its arguments and what the app held.
        log = tmp / "codesign.log"
        sign = tmp / "codesign"
        sign.write_text(
            "#!/usr/bin/python3\n"
            "import os, sys\n"
            f"with open({str(log)!r}, 'a') as f:\n"
            "    f.write(repr(sys.argv[1:]) + '\\n')\n"
            "    app = sys.argv[-1]\n"
            "    for d, _, names in os.walk(app):\n"
            "        for n in names:\n"
            "            f.write(os.path.relpath(os.path.join(d, n), app) + '\\n')\n")
        sign.chmod(0o755)
        build = tmp / "build"
        run("cmake", "-S", str(source / "tests/package/macos_bundle"), "-B", str(build), "-G", generator,
            f"-DCMAKE_CXX_COMPILER={compiler}", f"-DKB_SOURCE_DIR={source}", f"-DKB_VERSION={version}",
            f"-DKB_SIGN_WITH={sign}")
        run("cmake", "--build", str(build))
        run("cmake", "--install", str(build), "--prefix", str(prefix))

        app = prefix / APP
        found = {str(p.relative_to(app)) for p in app.rglob("*") if p.is_file()}
        check(found == EXPECTED_FILES, f"the app holds {sorted(found)}")
        check(sorted(p.name for p in prefix.iterdir()) == [APP], "the install holds the app only")
        for program in ("Contents/MacOS/KelvoroBridge", "Contents/MacOS/kelvoro-bridge-gui"):
            check(os.access(app / program, os.X_OK), f"{program} is executable")

        with open(app / "Contents/Info.plist", "rb") as f:
            info = plistlib.load(f)
        expected = {
            "CFBundleExecutable": "KelvoroBridge",
            "CFBundleIdentifier": "example.kelvoro.KelvoroBridge",
            "CFBundleName": "KelvoroBridge",
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": version,
            "CFBundleVersion": version,
            "CFBundleIconFile": "KelvoroBridge.icns",
            "LSMinimumSystemVersion": "10.15",
            "NSHighResolutionCapable": True,
        }
        for key, value in expected.items():
            check(info.get(key) == value, f"Info.plist {key} is {info.get(key)!r}, not {value!r}")
        check("System Events" in info.get("NSAppleEventsUsageDescription", ""),
              "Info.plist says why the app asks System Events")
        check(not any("@" in str(v) or "${" in str(v) for v in info.values()), "no placeholder left in Info.plist")
        check((app / "Contents/MacOS" / info["CFBundleExecutable"]).is_file(), "CFBundleExecutable names the program")
        check((app / "Contents/Resources" / info["CFBundleIconFile"]).is_file(), "CFBundleIconFile names the icon")

        icon = (app / "Contents/Resources/KelvoroBridge.icns").read_bytes()
        check(icon[:4] == b"icns" and struct.unpack(">I", icon[4:8])[0] == len(icon),
              "the icon is an icns file whose header gives its length")
        listing = subprocess.run(["icns2png", "-l", str(app / "Contents/Resources/KelvoroBridge.icns")],
                                 capture_output=True, text=True, timeout=60).stdout
        check("128x128 32-bit icon" in listing, f"the icon holds the 128x128 logo: {listing}")
        out = tmp / "icon"
        out.mkdir()
        run("icns2png", "-x", "-o", str(out), str(app / "Contents/Resources/KelvoroBridge.icns"))
        sizes = sorted(png_size(p.read_bytes()) for p in out.glob("*.png"))
        logo = png_size((source / "resources/Logo@2x.png").read_bytes())
        check(sizes == [logo], f"the icon's picture is the logo's size {logo}: {sizes}")

        lines = log.read_text().splitlines() if check(log.exists(), "the app was signed") else []
        if lines:
            check(lines[0] == repr(["--force", "--sign", "-", "--deep", str(app)]),
                  f"signed ad hoc, deep, the whole app: {lines[0]}")
            check(set(lines[1:]) == EXPECTED_FILES, f"signed once every file was in place: {lines[1:]}")
            check(sum(line.startswith("[") for line in lines) == 1, "signed once")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("the app bundle's layout, Info.plist, icon and signing step are as they should be")
    return 0


if __name__ == "__main__":
    sys.exit(main())
