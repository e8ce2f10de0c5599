#!/usr/bin/python3
"""Builds the Debian package from an existing build directory, checks it as a
distribution's packager would (lintian, the manual page, the copyright file and
changelog, the software-centre data and the menu entry), checks its control
data and contents, unpacks it into a temporary root and runs the unpacked
program: --help and --version, headless (banner, one AUTH over loopback, clean
stop) and windowed without a display, with its windowed-mode module in place,
missing and damaged.

Usage: check_package.py SOURCE_DIR BUILD_DIR
"""
import argparse
import asyncio
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import websockets

from check_support import check, failures

# Menu icon sizes made from Logo@2x.png.
ICON_SIZES = (48, 64, 128, 256)
# Windowed mode, loaded by the program only when it opens the window.
WINDOW_PROGRAM = "usr/lib/kelvoro-bridge/kelvoro-bridge-gui"
# The menu entry and the software-centre data share this id.
APP_ID = "example.kelvoro.KelvoroBridge"
DOC = "usr/share/doc/kelvoro-bridge"


def run(*argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, argv))} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def listening_port(pid, timeout=30):
    """The TCP port process `pid` listens on: its socket inodes matched against
    the listening rows of its own /proc/PID/net/tcp and tcp6; None when it
    ended or never listened within `timeout`."""
    proc = Path(f"/proc/{pid}")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        inodes = set()
        try:
            for fd in (proc / "fd").iterdir():
                target = os.readlink(fd)
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
            for table in ("tcp", "tcp6"):
                for row in (proc / "net" / table).read_text().splitlines()[1:]:
                    fields = row.split()
                    if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                        return int(fields[1].rsplit(":", 1)[1], 16)
        except (FileNotFoundError, ProcessLookupError):
            return None
        time.sleep(0.05)
    return None


def wait_for(path, pattern, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        m = re.search(pattern, path.read_text(errors="replace")) if path.exists() else None
        if m:
            return m
        time.sleep(0.05)
    return None


async def auth(port, secret):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=5) as ws:
        await ws.send(json.dumps({"type": "AUTH", "secret": secret}))
        return json.loads(await asyncio.wait_for(ws.recv(), 5))


def needed_libraries(elf):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", elf))


def check_control(deb, binary, window_program):
    info = run("dpkg-deb", "-I", deb)
    fields = dict(re.findall(r"^ (\w[\w-]*): (.*)$", info, re.M))
    check(fields.get("Package") == "kelvoro-bridge", f"Package field: {fields.get('Package')}")
    for name in ("Version", "Architecture", "Maintainer", "Section", "Description"):
        check(fields.get(name), f"{name} field missing:\n{info}")
    # Every shared library the two programs load comes from a package
    # it depends on (libqt6widgets6 for Qt Widgets, libc6 for the C library, ...).
    depends = {d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()}
    needed = needed_libraries(binary)
    check("libc.so.6" in needed, f"readelf found no libraries: {needed}")
    # Headless mode maps no Qt: only the window program links it.
    check(not [n for n in needed if n.startswith("libQt")], f"the program itself links Qt: {needed}")
    window_needed = needed_libraries(window_program)
    check("libQt6Widgets.so.6" in window_needed, f"the window program does not link Qt Widgets: {window_needed}")
    for soname in sorted(set(needed) | set(window_needed)):
        owners = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True).stdout
        packages = {p.strip().split(":")[0] for line in owners.splitlines() for p in line.split(":", 1)[0].split(",")}
        for package in list(packages):  # a dependency may name a virtual package the owner provides
            provides = run("dpkg-query", "-W", "-f=${Provides}", package)
            packages |= {p.split()[0] for p in provides.split(",") if p.strip()}
        check(packages & depends, f"{soname} (from {sorted(packages)}) is not covered by Depends: {sorted(depends)}")


def check_listing(deb, resources):
    listing = run("dpkg-deb", "-c", deb)
    entries = {}
    for line in listing.splitlines():
        mode, owner, *_, name = line.split(None, 5)
        entries[name.removeprefix(".")] = (mode, owner)
    for name, (mode, owner) in entries.items():
        check(owner == "root/root", f"{name} is owned by {owner}")
        if mode[0] == "d":
            expected = "drwxr-xr-x"
        else:
            programs = ("/usr/bin/kelvoro-bridge", f"/{WINDOW_PROGRAM}")
            expected = "-rwxr-xr-x" if name in programs else "-rw-r--r--"
        check(mode == expected, f"{name} has mode {mode}, expected {expected}")
    for name in resources:
        check(f"/usr/share/kelvoro-bridge/{name}" in entries, f"resource {name} not in the package")
    check(f"/{WINDOW_PROGRAM}" in entries, f"{WINDOW_PROGRAM} not in the package")


def check_local_links(page, seen=None):
    """Every relative link of an installed page, and of the pages it links to, names an installed file."""
    seen = set() if seen is None else seen
    if page in seen:
        return
    seen.add(page)
    for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", page.read_text()):
        if re.match(r"[a-z]+:", target):
            continue  # another site
        linked = (page.parent / target).resolve()
        if check(linked.is_file(), f"{page.name} links to {target}, which is not installed"):
            if linked.suffix == ".md":
                check_local_links(linked, seen)


def check_files(root, source_dir, resources):
    binary = root / "usr/bin/kelvoro-bridge"
    check(os.access(binary, os.X_OK), "usr/bin/kelvoro-bridge is not executable")
    readme = root / "usr/share/doc/kelvoro-bridge/README.md"
    if check(readme.is_file(), "README not installed"):
        check_local_links(readme)
    desktop = root / f"usr/share/applications/{APP_ID}.desktop"
    if check(desktop.is_file(), "desktop file not installed"):
        text = desktop.read_text()
        for line in ("Exec=kelvoro-bridge", "Icon=kelvoro-bridge", "Name=KelvoroBridge", "Terminal=false"):
            check(line in text.splitlines(), f"desktop file lacks {line}")
        validator = shutil.which("desktop-file-validate")
        if check(validator, "desktop-file-validate is not installed (desktop-file-utils)"):
            result = subprocess.run([validator, desktop], capture_output=True, text=True)
            check(result.returncode == 0 and "error:" not in result.stdout,
                  f"desktop-file-validate: {result.stdout}{result.stderr}")
    for name in resources:
        source = source_dir / "resources" / name
        installed = root / "usr/share/kelvoro-bridge" / name
        check(installed.is_file() and installed.read_bytes() == source.read_bytes(), f"{installed} differs from {source}")
    for size in ICON_SIZES if "Logo@2x.png" in resources else ():
        icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/kelvoro-bridge.png"
        if check(icon.is_file(), f"{icon} missing"):
            head = icon.read_bytes()[:24]
            check(head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size),
                  f"{icon} is not a {size}x{size} PNG")
    return binary


def check_lintian(deb):
    """lintian's errors and warnings: none. An override would need its reason
    written beside it in the package's overrides file."""
    lintian = shutil.which("lintian")
    if check(lintian, "lintian is not installed"):
        result = subprocess.run([lintian, "--fail-on", "error,warning", deb], capture_output=True, text=True,
                                timeout=300)
        check(result.returncode == 0 and result.stdout == "", f"lintian ({result.returncode}):\n{result.stdout}")
    control = subprocess.run(["dpkg-deb", "-I", deb], capture_output=True, text=True).stdout
    for script in ("preinst", "postinst", "prerm", "postrm"):
        check(f" {script}" not in control, f"the package has a {script} script:\n{control}")


def check_distribution_files(root, source_dir, version, tmp):
    manual = root / "usr/share/man/man1/kelvoro-bridge.1.gz"
    if check(manual.is_file(), "no manual page"):
        env = {"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "LANG": "C.UTF-8", "MAN_KEEP_FORMATTING": ""}
        page = subprocess.run(["man", "--warnings", "-l", manual], capture_output=True, text=True, env=env,
                              timeout=60)
        check(page.returncode == 0 and page.stderr == "", f"man -l: {page.returncode}\n{page.stderr}")
        text = re.sub(r".\x08", "", page.stdout)
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "WINDOWED MODE", "HEADLESS MODE", "THE BROWSER PAGE",
                        "FILES", "ENVIRONMENT", "EXIT STATUS", "SECURITY"):
            check(re.search(rf"^{heading}$", text, re.M), f"the manual page has no {heading} section")
        for fact in ("kelvoro-bridge --no-gui [PORT]", "secret.txt", "server.log", "APPDATA", "8766",
                     f"KelvoroBridge {version}"):
            check(fact in text, f"the manual page does not say {fact!r}")
    # The paragraphs kept apart until their libraries are in the build still
    # make a whole copyright file with the others.
    parts = [source_dir / "packaging/copyright", source_dir / "packaging/copyright-encrypted-sessions"]
    with_all = tmp / "copyright-with-all-parts"
    run("/usr/bin/python3", source_dir / "packaging/licences.py", "--copyright", with_all, *parts)
    check("\nLicense: LGPL-2.1+\n" in with_all.read_text(), "the encrypted sessions' part lost its licence")
    copyright_file = root / DOC / "copyright"
    if check(copyright_file.is_file(), "no copyright file"):
        text = copyright_file.read_text()
        check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
              "the copyright file is not in the machine-readable format")
        for licence in ("none-stated", "BSL-1.0", "LGPL-3", "GPL-3+ with GCC-exception-3.1", "ZPL-2.1", "Expat"):
            check(f"\nLicense: {licence}\n" in text, f"the copyright file has no text for {licence}")
    changelog = root / DOC / "changelog.gz"
    if check(changelog.is_file(), "no changelog.gz"):
        parsed = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version")
        check(parsed.strip() == version, f"the changelog's version {parsed.strip()!r} is not {version}")
    metainfo = root / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
    if check(metainfo.is_file(), "no software-centre data"):
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", metainfo],
                                capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, f"appstreamcli validate:\n{result.stdout}{result.stderr}")
        text = metainfo.read_text()
        check(f"<id>{APP_ID}</id>" in text and f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in text,
              "the software-centre data does not name the menu entry")
        check(f'<release version="{version}"' in text, f"the software-centre data has no release {version}")


def check_information_arguments(binary, version, tmp):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp / "home"), "APPDATA": str(tmp / "appdata"), "LANG": "C.UTF-8"}
    for argument, expected in (("--version", f"kelvoro-bridge {version}\n"), ("--help", "Usage: kelvoro-bridge")):
        result = subprocess.run([binary, argument], cwd=tmp, env=env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 0 and result.stdout.startswith(expected) and result.stderr == "",
              f"{argument}: status {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr!r}")


def check_wayland_module_found(binary, tmp):
    """On a Wayland session the installed program loads its installed module
    (here it then finds no session bus, and says so in its input record)."""
    out = tmp / "wayland-stdout"
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp / "home"), "APPDATA": str(tmp / "appdata"), "LANG": "C.UTF-8",
           "WAYLAND_DISPLAY": "kb-package-check-nowhere", "XDG_RUNTIME_DIR": str(tmp)}
    (tmp / "wayland-cwd").mkdir()
    with open(out, "wb") as o:
        proc = subprocess.Popen([binary, "--no-gui", "0"], cwd=tmp / "wayland-cwd", env=env, stdout=o,
                                stderr=subprocess.STDOUT)
    try:
        m = wait_for(out, r"\[INFO\] Input goes through ([^\n]*)\n")
        if check(m, f"no input record:\n{out.read_text()}"):
            check("module cannot be loaded" not in m.group(1), f"the installed Wayland module: {m.group(1)}")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def check_headless_run(binary, tmp):
    cwd, appdata = tmp / "cwd", tmp / "appdata"
    cwd.mkdir()
    out, err = tmp / "stdout", tmp / "stderr"
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp / "home"), "APPDATA": str(appdata), "LANG": "C.UTF-8"}
    with open(out, "wb") as o, open(err, "wb") as e:
        proc = subprocess.Popen([binary, "--no-gui", "0"], cwd=cwd, env=env, stdout=o, stderr=e)
    try:
        m = wait_for(out, r"\[INFO\] Shared secret: (\d{8})\n")
        if not check(m, f"no banner:\n{out.read_text()}{err.read_text()}"):
            return
        check("[INFO] Running in Headless mode." in out.read_text(), "banner lacks the mode line")
        maps = Path(f"/proc/{proc.pid}/maps").read_text()
        check("libQt6" not in maps and "kelvoro-bridge-gui" not in maps, "headless mode mapped Qt or the window program")
        port = listening_port(proc.pid)
        if not check(port, f"not listening:\n{out.read_text()}{err.read_text()}"):
            return
        reply = asyncio.run(auth(port, m.group(1)))
        check(reply == {"type": "AUTH_RESPONSE", "status": "SUCCESS"}, f"AUTH reply: {reply}")
        proc.send_signal(signal.SIGTERM)
        check(proc.wait(10) == 0, f"exit status {proc.returncode}")
        check("Server stopped." in out.read_text(), "no 'Server stopped.' record")
        log = appdata / "KelvoroBridge" / "server.log"
        check(log.is_file() and "Running in Headless mode." in log.read_text(), f"log file {log} not written")
        check((cwd / "secret.txt").is_file(), "secret.txt not in the working directory")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check_windowed_run(root, binary, tmp):
    """Windowed mode without a display: with the window program in place it
    says itself why it cannot open the window; without it, or with a damaged
    one, a clear message and a non-zero status, never a crash."""
    program = root / WINDOW_PROGRAM
    intact = program.read_bytes()
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp / "home"), "APPDATA": str(tmp / "appdata"), "LANG": "C.UTF-8"}
    cases = (
        ("window program in place", intact, "cannot open the window: no display"),
        ("window program missing", None, f"cannot start the windowed mode: {program}: No such file or directory"),
        ("window program damaged", b"not a program\n" * 64, f"cannot start the windowed mode: {program}: "),
    )
    try:
        for name, content, expected in cases:
            if content is None:
                program.unlink()
            else:
                program.write_bytes(content)
                program.chmod(0o755)
            result = subprocess.run([binary], cwd=tmp, env=env, capture_output=True, text=True, timeout=30)
            check(result.returncode == 1 and expected in result.stderr,
                  f"windowed, {name}: status {result.returncode}, stderr:\n{result.stderr}")
    finally:
        program.write_bytes(intact)
        program.chmod(0o755)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source_dir", type=lambda p: Path(p).resolve())
    parser.add_argument("build_dir", type=lambda p: Path(p).resolve())
    args = parser.parse_args()
    resources = sorted(p.name for pattern in ("*.ico", "*.png") for p in (args.source_dir / "resources").glob(pattern))
    with tempfile.TemporaryDirectory(prefix="kb-package-") as t:
        tmp = Path(t)
        run("cpack", "-G", "DEB", "-B", tmp / "out", "--config", args.build_dir / "CPackConfig.cmake",
            cwd=args.build_dir)
        debs = list((tmp / "out").glob("kelvoro-bridge_*.deb"))
        if len(debs) != 1:
            sys.exit(f"expected one package, found {debs}")
        deb = debs[0]
        print("package:", deb.name)
        check_listing(deb, resources)
        root = tmp / "root"
        run("dpkg-deb", "-x", deb, root)
        binary = check_files(root, args.source_dir, resources)
        check_control(deb, binary, root / WINDOW_PROGRAM)
        version = re.search(r"^ Version: (.*)$", run("dpkg-deb", "-I", deb), re.M).group(1)
        check_lintian(deb)
        check_distribution_files(root, args.source_dir, version, tmp)
        check_information_arguments(binary, version, tmp)
        check_wayland_module_found(binary, tmp)
        check_headless_run(binary, tmp)
        check_windowed_run(root, binary, tmp)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("package checks passed")


if __name__ == "__main__":
    main()
