"""What the window tests under Wine share: the programs from the command line,
the window driver, reading the screen, the tray and the clipboard, and the test
case that starts the program once per class.
"""
import asyncio
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_exe_support as base  # noqa: E402  (reads STATE and the programs from sys.argv[1:5])
from wine_host import read_display, window_manager, wine_env  # noqa: E402

STATE = base.STATE
DRIVER, UPDATE_SITE = (os.path.abspath(p) for p in sys.argv[5:7])
DEADLINE = base.DEADLINE
wait_until = base.wait_until

MAIN, SETTINGS, POPUP = "KelvoroBridgeMain", "KelvoroBridgeSettings", "KelvoroBridgePopup"
# Control identifiers (desktop/win32/control_ids.h).
STATUS, DEVICE, CODE, QR_TEXT, COPY, REGENERATE = 103, 104, 106, 107, 108, 109
BROWSER_CAPTION, BROWSER_ADDRESS, TOGGLE, SETTINGS_BUTTON = 110, 111, 113, 114
PORT, PASSWORD, CHECK_UPDATES, POPUP_TEXT = 203, 205, 208, 301
OK, YES = 1, 6
PLACEHOLDER = "Start server to show pairing code"


def display_env():
    return {"DISPLAY": read_display(STATE), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def x_tool(*argv, check=True):
    done = subprocess.run(argv, env=display_env(), capture_output=True, timeout=DEADLINE)
    if check and done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}): {done.stderr!r}")
    return done


def free_port():
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


class Driver:
    """Runs window_driver.exe; commands separated by "--", one output line each."""

    def __init__(self, folder):
        self.folder = folder

    def __call__(self, *commands):
        argv = ["wine", DRIVER]
        for command in commands:
            argv += [str(part) for part in command] + ["--"]
        out_path = os.path.join(self.folder, "driver.out")
        err_path = os.path.join(self.folder, "driver.err")
        # Files, not pipes: a Wine helper that the driver starts could keep a pipe open.
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.run(argv, env=wine_env(STATE), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=DEADLINE * 3).returncode
        lines = base.read(out_path).splitlines()
        if status != 0:
            raise AssertionError(f"window driver {commands}: {base.read(err_path).strip()} (output {lines})")
        return lines

    def one(self, *command):
        return self(command)[-1]


def decode_qr_codes(xid, folder):
    """The texts of the QR codes on the window: zbar reads the dark-on-light
    one as it is and the light-on-dark one from the negative."""
    shot = os.path.join(folder, "window.png")
    negative = os.path.join(folder, "negative.png")
    x_tool("import", "-window", xid, shot)
    x_tool("convert", shot, "-negate", negative)
    found = set()
    for picture in (shot, negative):
        done = x_tool("zbarimg", "-q", "--raw", picture, check=False)
        found.update(line for line in done.stdout.decode().splitlines() if line)
    return found


def main_window_xid():
    done = x_tool("xdotool", "search", "--name", "^KelvoroBridge$", check=False)
    ids = done.stdout.decode().split()
    return ids[0] if len(ids) == 1 else None


def docked_icons():
    """The X windows of the notification icons docked in trayer's panel."""
    icons = []
    for panel in x_tool("xdotool", "search", "--classname", "^panel$", check=False).stdout.decode().split():
        tree = x_tool("xwininfo", "-tree", "-id", panel).stdout.decode()
        icons += re.findall(r"^\s*(0x[0-9a-f]+) .*\(\"explorer\.exe\" \"explorer\.exe\"\)", tree, re.M)
    return icons


def balloons(icons):
    """Shown windows of the shell (explorer.exe) that are wider than an icon:
    the notification balloons."""
    found = []
    shown = x_tool("xdotool", "search", "--onlyvisible", "--classname", "explorer.exe", check=False)
    for xid in shown.stdout.decode().split():
        if hex(int(xid)) in icons:
            continue
        info = x_tool("xwininfo", "-id", xid, check=False).stdout.decode()
        width = re.search(r"Width: (\d+)", info)
        if width and int(width.group(1)) > 100:
            found.append(xid)
    return found


async def hold_connection(url, secret, while_connected):
    """Authenticates, runs `while_connected` (in a thread) with the connection
    open, then closes it."""
    async with websockets.connect(url, open_timeout=DEADLINE, ping_interval=None) as ws:
        await ws.send(json.dumps({"type": "AUTH", "secret": secret}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), DEADLINE))
        assert reply["status"] == "SUCCESS", reply
        return await asyncio.to_thread(while_connected)


def auth_result(url, secret):
    """(replies, close code) of one AUTH."""
    replies, code, _ = base.talk(url, {"type": "AUTH", "secret": secret}, replies=1)
    return [json.loads(r)["status"] for r in replies], code


class WindowCase(unittest.TestCase):
    """One program per class, its window shared by the cases in their order."""

    program = base.BRIDGE
    args = ()
    extra_env = {}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kb-window-")
        cls.wm = window_manager(STATE)
        cls.wm.__enter__()
        cls.drive = Driver(cls.dir)
        cls.folder = os.path.join(cls.dir, "program")
        os.makedirs(cls.folder)
        cls.program_process = base.Process([cls.program] + list(cls.args), cls.folder, cls.environment())
        try:
            cls.hwnd = cls.drive.one("window", MAIN, "KelvoroBridge")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def environment(cls):
        return dict(cls.extra_env)

    @classmethod
    def tearDownClass(cls):
        cls.program_process.end()
        cls.wm.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def text(self, control, window=None):
        return self.drive.one("text", window or self.hwnd, control)

    def secret(self):
        return base.read(os.path.join(self.folder, "secret.txt")).strip()

    def ip(self):
        return re.search(r"ws://([^:]+):", self.text(STATUS)).group(1) if "ws://" in self.text(STATUS) else None

    def open_settings(self):
        self.drive(("click", self.hwnd, SETTINGS_BUTTON))
        return self.drive.one("window", SETTINGS, "Settings")

    def close_settings(self, settings):
        self.drive(("close", settings), ("hidden", settings))

    def set_entry(self, settings, control, text):
        """Empties the entry and types `text`; the code label's text after each keystroke."""
        self.drive(("clear", settings, control))
        if not text:
            return []
        return self.drive.one("type", settings, control, text, self.hwnd, CODE).split("\t")

    def start_server(self, expect_running=True):
        self.drive(("click", self.hwnd, TOGGLE))
        if expect_running:
            return self.drive.one("wait-text", self.hwnd, STATUS, "Status: Running (ws://")

    def stop_server(self):
        self.drive(("click", self.hwnd, TOGGLE), ("wait-text", self.hwnd, STATUS, "Status: Stopped"))

    def dialog(self, title, answer=OK):
        message = self.drive.one("dialog", title)
        self.drive(("answer", title, answer))
        return message.replace("\\n", "\n")


