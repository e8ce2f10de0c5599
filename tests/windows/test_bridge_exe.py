#!/usr/bin/env python3
"""kelvoro-bridge.exe end to end under Wine, driven from Linux over loopback.

  test_bridge_exe.py STATE BRIDGE_EXE INPUT_WINDOW_EXE FAKE_COMMAND_EXE GROUP

STATE is the Wine host of wine_host.py (prefix, wineserver, Xvfb). GROUP is
one of the test classes below. Every process a test starts is ended by its
PID; power commands reach only fakes, which is checked before anything is sent.
"""
import asyncio
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_host import wine_env  # noqa: E402

STATE, BRIDGE, INPUT_WINDOW, FAKE_COMMAND = (os.path.abspath(p) for p in sys.argv[1:5])
DEADLINE = 60  # seconds; generous for a loaded machine, never reached when things work
RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] (.*)$")


def windows_path(path):
    """The path as Wine's programs see it, through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except OSError:
        return ""


def wait_until(condition, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")


def wineserver_pid():
    """The wineserver of the tests' prefix: its working folder is named after
    the prefix's device and inode."""
    st = os.stat(os.path.join(STATE, "prefix"))
    folder = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == folder:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().startswith("wineserver"):
                        return pid
        except OSError:
            continue
    return None


def all_interfaces_listeners():
    """(inode, port) of every TCP socket listening on 0.0.0.0 that a program
    of the prefix holds. Wine keeps its programs' sockets in the wineserver,
    not in the programs' own processes."""
    pid = wineserver_pid()
    if pid is None:
        return set()
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = set()
    with open(f"/proc/{pid}/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            fields = row.split()
            address, port = fields[1].split(":")
            if fields[3] == "0A" and address == "00000000" and fields[9] in inodes:  # LISTEN
                found.add((fields[9], int(port, 16)))
    return found


class Process:
    """A Wine program started by the test, its output in files, ended by PID."""

    def __init__(self, argv, cwd, env=None):
        self.cwd = cwd
        self.out_path = os.path.join(cwd, "stdout.txt")
        self.err_path = os.path.join(cwd, "stderr.txt")
        full_env = wine_env(STATE)
        full_env.update(env or {})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(["wine"] + argv, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)

    def out(self):
        return read(self.out_path)

    def err(self):
        return read(self.err_path)

    def wait_for_output(self, needle):
        def seen():
            if needle in self.out():
                return True
            if self.proc.poll() is not None and needle not in self.out():
                raise AssertionError(f"ended with {self.proc.returncode} before {needle!r}: {self.out()!r}, "
                                     f"{self.err()!r}")
            return False
        return wait_until(seen, lambda: f"{needle!r} on standard output (got {self.out()!r}, {self.err()!r})")

    def wait(self, timeout=DEADLINE):
        return self.proc.wait(timeout=timeout)

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=DEADLINE)


class Bridge(Process):
    """kelvoro-bridge.exe. Its port is the one listener on all interfaces that
    appears while it starts: the tests that start bridges run one at a time."""

    def __init__(self, cwd, args=("--no-gui", "0"), env=None):
        self.listeners_before = all_interfaces_listeners()
        super().__init__([BRIDGE] + list(args), cwd, env)

    def serving(self):
        self.wait_for_output("Pairing Code: ")

        def new_port():
            new = all_interfaces_listeners() - self.listeners_before
            return next(iter(new))[1] if len(new) == 1 else None
        self.port = wait_until(new_port, "the bridge's listening port")
        return self

    def secret(self):
        return re.search(r"Shared secret: (\d{8})", self.out()).group(1)

    def url(self):
        return f"ws://127.0.0.1:{self.port}/"


async def session(url, messages, count):
    """Sends the messages in order; collects `count` replies and closes, or,
    with count None, collects replies until the server closes. Returns
    (replies, close code, close reason)."""
    replies = []
    async with websockets.connect(url, open_timeout=DEADLINE, ping_interval=None) as ws:
        for m in messages:
            await ws.send(m if isinstance(m, (str, bytes)) else json.dumps(m))
        try:
            while count is None or len(replies) < count:
                replies.append(await asyncio.wait_for(ws.recv(), timeout=DEADLINE))
        except websockets.ConnectionClosed:
            pass
        if ws.close_code is None:
            await ws.close()
        await ws.wait_closed()
        return replies, ws.close_code, ws.close_reason


def talk(url, *messages, replies=None):
    return asyncio.run(session(url, messages, replies))


async def replies_to(url, secret, messages, count):
    """Authenticates, sends the messages, and waits for `count` replies."""
    async with websockets.connect(url, open_timeout=DEADLINE, ping_interval=None) as ws:
        await ws.send(json.dumps({"type": "AUTH", "secret": secret}))
        assert json.loads(await asyncio.wait_for(ws.recv(), DEADLINE))["status"] == "SUCCESS"
        for m in messages:
            await ws.send(m if isinstance(m, str) else json.dumps(m))
        return [await asyncio.wait_for(ws.recv(), DEADLINE) for _ in range(count)]


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kb-wine-")
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            p.end()
        shutil.rmtree(self.dir, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def start(self, name="bridge", **kwargs):
        bridge = Bridge(self.folder(name), **kwargs)
        self.processes.append(bridge)
        return bridge

    def app_data_logs(self):
        users = os.path.join(STATE, "prefix", "drive_c", "users")
        found = []
        for user in os.listdir(users) if os.path.isdir(users) else []:
            path = os.path.join(users, user, "AppData", "Roaming", "KelvoroBridge", "server.log")
            if os.path.exists(path):
                found.append(path)
        return found


class Headless(BridgeCase):
    def test_banner_secret_file_and_log_in_the_prefix_appdata(self):
        logs = [p for p in self.app_data_logs()]
        before = {p: len(read(p)) for p in logs}
        bridge = self.start().serving()
        records = [RECORD.match(line) for line in bridge.out().splitlines()]
        self.assertTrue(all(records), bridge.out())
        texts = [m.group(2) for m in records if m.group(1) == "INFO"]
        secret = bridge.secret()
        ip = re.search(r"Local IP address: (\S+)", bridge.out()).group(1)
        self.assertIn("Running in Headless mode.", texts)
        self.assertIn(f"Shared secret: {secret}", texts)
        code = re.search(r"Pairing Code: OV#(\S+)", bridge.out()).group(1)
        self.assertEqual(base64.b64decode(code).decode(), f"{ip}:0:{secret}")
        self.assertEqual(read(os.path.join(bridge.cwd, "secret.txt")), secret)
        self.assertIn("Generated new 8-digit shared secret and saved to secret.txt", texts)
        # The log file is in the prefix's AppData, and holds no banner secret.
        logs = self.app_data_logs()
        self.assertEqual(len(logs), 1, logs)
        added = read(logs[0])[before.get(logs[0], 0):]
        self.assertIn("[INFO] Local IP address: " + ip, added)
        self.assertIn("[INFO] Running in Headless mode.", added)
        self.assertNotIn("Shared secret", read(logs[0]))
        self.assertNotIn("Pairing Code", read(logs[0]))

    def test_secret_file_is_read_back_and_a_bad_one_replaced(self):
        folder = self.folder("kept")
        with open(os.path.join(folder, "secret.txt"), "w") as f:
            f.write("00123456\r\n")
        bridge = self.start("kept").serving()
        self.assertEqual(bridge.secret(), "00123456")
        self.assertEqual(read(os.path.join(folder, "secret.txt")), "00123456\r\n")  # not rewritten
        folder = self.folder("bad")
        with open(os.path.join(folder, "secret.txt"), "w") as f:
            f.write("1234567")
        bridge = self.start("bad").serving()
        self.assertNotEqual(bridge.secret(), "1234567")
        self.assertEqual(read(os.path.join(folder, "secret.txt")), bridge.secret())

    def test_authentication_replies_close_codes_and_bad_input(self):
        bridge = self.start().serving()
        secret = bridge.secret()
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": "not it"}),
                         (['{"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"}'], 4001,
                          "Authentication failed"))
        self.assertEqual(talk(bridge.url(), {"type": "MOUSE_MOVE", "dx": 1}), ([], 4000, "Authentication required"))
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": int(secret)})[1:], (4001, "Authentication failed"))
        self.assertEqual(talk(bridge.url(), "{nope", replies=1)[0],
                         ['{"type": "ERROR", "message": "Invalid JSON format"}'])
        replies = asyncio.run(replies_to(bridge.url(), secret, [
            "not json",
            {"type": "POWER", "action": "hibernate"},
            {"type": "POWER", "action": "caf\u00e9 \U0001F600"},
            {"type": "KEY_INPUT", "action": "press", "key": "nosuchkey"},
        ], 4))
        self.assertEqual(replies, [
            '{"type": "ERROR", "message": "Invalid JSON format"}',
            '{"type": "ERROR", "message": "Unknown power action: hibernate"}',
            '{"type": "ERROR", "message": "Unknown power action: caf\\u00e9 \\ud83d\\ude00"}',
            '{"type": "ERROR", "message": "Unknown key name: nosuchkey"}',
        ])
        # A document that is not an object ends the connection; the server serves on.
        _, code, _ = talk(bridge.url(), {"type": "AUTH", "secret": secret}, "[1, 2]")
        self.assertEqual(code, 1011)
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": secret}, replies=1)[0],
                         ['{"type": "AUTH_RESPONSE", "status": "SUCCESS"}'])
        # The console is written by a thread of its own: a record may show there a moment after the reply.
        for record in ("[WARNING] Failed authentication attempt from ('127.0.0.1', ",
                       "[WARNING] Unauthenticated request MOUSE_MOVE from ('127.0.0.1', ",
                       "[WARNING] Malformed JSON received from ('127.0.0.1', ",
                       "[ERROR] Error handling client ('127.0.0.1', ",
                       "[INFO] Connection closed by ('127.0.0.1', "):
            bridge.wait_for_output(record)

    def test_failing_address_is_paced_but_never_locked_out(self):
        bridge = self.start().serving()
        for _ in range(5):
            self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": "0"})[1], 4001)
        # Past the free failures, one evaluation per two seconds for the address.
        started = time.monotonic()
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": "0"})[1], 4001)
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": "0"})[1], 4001)
        # Timers never fire early: the lower bound cannot be flaky.
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        self.assertEqual(talk(bridge.url(), {"type": "AUTH", "secret": bridge.secret()}, replies=1)[0],
                         ['{"type": "AUTH_RESPONSE", "status": "SUCCESS"}'])


class Lifecycle(BridgeCase):
    def test_ctrl_c_stops_the_server_with_status_0(self):
        bridge = self.start().serving()
        os.kill(bridge.proc.pid, signal.SIGINT)
        self.assertEqual(bridge.wait(), 0, bridge.err())
        self.assertRegex(bridge.out().splitlines()[-1], r"\[INFO\] Server stopped\.$")

    def test_busy_port_is_reported_with_status_1(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        port = holder.getsockname()[1]
        bridge = self.start(args=("--no-gui", str(port)))
        self.assertEqual(bridge.wait(), 1)
        self.assertRegex(bridge.err(), rf"could not listen on 0\.0\.0\.0:{port}: \S")
        self.assertNotIn("Server stopped.", bridge.out())

    def test_busy_port_is_reported_in_the_same_words_as_on_linux(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        port = holder.getsockname()[1]
        bridge = self.start(args=("--no-gui", str(port)))
        self.assertEqual(bridge.wait(), 1)
        self.assertIn(f"could not listen on 0.0.0.0:{port}: Address already in use", bridge.err())


class Input(BridgeCase):
    def setUp(self):
        super().setUp()
        self.display = dict(wine_env(STATE))["DISPLAY"]
        self.window_log = os.path.join(self.folder("window"), "events.txt")
        self.window = Process([INPUT_WINDOW, windows_path(self.window_log)], self.folder("window"),
                              {"WINEDEBUG": "err+all"})
        self.processes.append(self.window)
        wait_until(lambda: read(self.window_log).startswith("ready\n"),
                   lambda: f"the input window (status {self.window.proc.poll()}, {self.window.err()!r})")
        self.bridge = self.start().serving()

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation"], env={"DISPLAY": self.display}, capture_output=True,
                             text=True, timeout=DEADLINE).stdout
        m = re.match(r"x:(-?\d+) y:(-?\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def events(self, count):
        """Waits for `count` events after the ready line and returns them."""
        def got():
            lines = read(self.window_log).splitlines()[1:]
            return lines if len(lines) >= count else None
        return wait_until(got, f"{count} input events (have {read(self.window_log)!r})")

    def move(self, *offsets):
        messages = [{"type": "MOUSE_MOVE", "dx": dx, "dy": dy} for dx, dy in offsets]
        messages.append({"type": "POWER", "action": "none"})  # its reply says the moves are done
        replies = asyncio.run(replies_to(self.bridge.url(), self.bridge.secret(), messages, 1))
        self.assertIn("Unknown power action", replies[0])

    def test_pointer_moves_reach_the_x_pointer_exactly(self):
        # Far up and left first: the pointer stops in the corner, wherever it was.
        self.move((-5000, -5000))
        wait_until(lambda: self.pointer() == (0, 0), "the pointer in the corner")
        self.move((25, 15), (0.5, -0.5), (0.5, -0.5), (0.25, 0.25))
        wait_until(lambda: self.pointer() == (26, 14), "the pointer at (26, 14)")

    def test_keys_text_chords_clicks_and_wheel_reach_a_wine_window(self):
        replies = asyncio.run(replies_to(self.bridge.url(), self.bridge.secret(), [
            {"type": "KEY_INPUT", "action": "write", "text": "h\u00e9\U0001F600\n"},
            {"type": "KEY_INPUT", "action": "press", "key": "f5"},
            {"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "a"]},
        ], 3))
        self.assertEqual([json.loads(r)["action"] for r in replies], ["write", "press", "hotkey"])
        asyncio.run(replies_to(self.bridge.url(), self.bridge.secret(), [
            {"type": "MOUSE_CLICK", "button": "right"},
            {"type": "MOUSE_CLICK", "button": "middle"},
            {"type": "MOUSE_SCROLL", "clicks": 2},
            {"type": "MOUSE_SCROLL", "clicks": -1},
            {"type": "MOUSE_SCROLL", "clicks": 0, "horizontal": 2},
            {"type": "MOUSE_SCROLL", "horizontal": "-1"},
            {"type": "MOUSE_CLICK"},
            {"type": "POWER", "action": "none"},
        ], 1))
        events = self.events(1)
        wait_until(lambda: "lup" in read(self.window_log), "the left click")
        events = read(self.window_log).splitlines()[1:]
        chars = [e for e in events if e.startswith("char ")]
        self.assertEqual(chars, ["char U+0068", "char U+00E9", "char U+D83D", "char U+DE00", "char U+000D",
                                 "char U+0001"])
        keys = [e for e in events if e.startswith(("down 0x", "up 0x"))]
        for expected in (["down 0x0D", "up 0x0D"], ["down 0x74", "up 0x74"],
                         ["down 0x11", "down 0x41", "up 0x41", "up 0x11"]):
            self.assertTrue(self.in_order(keys, expected), f"{expected} in {keys}")
        pointer = [e for e in events if not e.startswith(("char ", "down 0x", "up 0x", "ldrag"))]
        self.assertEqual(pointer, ["rdown", "rup", "mdown", "mup", "wheel 240", "wheel -120", "hwheel 240", "hwheel -120",
                                   "ldown", "lup"])

    def test_a_held_button_drags_and_comes_up_when_its_connection_ends(self):
        asyncio.run(replies_to(self.bridge.url(), self.bridge.secret(), [
            {"type": "MOUSE_CLICK", "button": "left", "state": "down"},
            {"type": "MOUSE_CLICK", "button": "left", "state": "down"},  # held already: nothing
            {"type": "MOUSE_MOVE", "dx": 40, "dy": 30},
            {"type": "MOUSE_CLICK", "button": "left", "state": "up"},
            {"type": "MOUSE_CLICK", "button": "right", "state": "down"},
            {"type": "POWER", "action": "none"},
        ], 1))
        # The connection has ended with the right button still down.
        wait_until(lambda: "rup" in read(self.window_log), "the right button's release")
        events = read(self.window_log).splitlines()[1:]
        pointer = [e for i, e in enumerate(events) if e != "ldrag" or events[i - 1] != "ldrag"]
        self.assertEqual(pointer, ["ldown", "ldrag", "lup", "rdown", "rup"])

    @staticmethod
    def in_order(events, expected):
        it = iter(events)
        return all(any(e == x for e in it) for x in expected)


class Power(BridgeCase):
    def setUp(self):
        super().setUp()
        fakes = self.folder("fakes")
        for name in ("shutdown.exe", "rundll32.exe"):
            shutil.copy(FAKE_COMMAND, os.path.join(fakes, name))
        self.record = os.path.join(self.dir, "commands.txt")
        # Wine looks in WINEPATH before its own system32, which holds a
        # shutdown.exe and a rundll32.exe of its own.
        self.env = {"WINEPATH": windows_path(fakes), "KB_FAKE_LOG": windows_path(self.record)}

    def recorded(self):
        return read(self.record).splitlines()

    def test_power_commands_run_through_cmd_and_reach_only_fakes(self):
        # First make sure the fakes shadow the real commands, with arguments
        # the real ones would refuse anyway.
        for command, line in (("shutdown /?", "shutdown /?"), ("rundll32.exe probe", "rundll32 probe")):
            probe = Process(["cmd.exe", "/c", command], self.folder("probe"), self.env)
            self.processes.append(probe)
            self.assertEqual(probe.wait(), 0, probe.err())
            self.assertEqual(self.recorded()[-1:], [line], "the fake commands do not shadow the real ones")
        os.remove(self.record)

        bridge = self.start(env=self.env).serving()
        replies = asyncio.run(replies_to(bridge.url(), bridge.secret(), [
            {"type": "POWER", "action": "hibernate"},
            {"type": "POWER", "action": "shutdown"},
            {"type": "POWER", "action": "restart"},
            {"type": "POWER", "action": "lock"},
        ], 4))
        self.assertEqual(replies, [
            '{"type": "ERROR", "message": "Unknown power action: hibernate"}',
            '{"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "shutdown"}',
            '{"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "restart"}',
            '{"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "lock"}',
        ])
        self.assertEqual(self.recorded(), ["shutdown /s /t 5", "shutdown /r /t 5",
                                           "rundll32 user32.dll,LockWorkStation"])
        for action in ("shutdown", "restart", "lock"):
            bridge.wait_for_output(f"[INFO] Power action requested: {action}")


class CommandLine(BridgeCase):
    """--help and --version print and end with status 0 before anything starts
    (no secret file, no log); any other first argument opens the window (the
    window tests)."""

    def test_help_and_version_print_and_start_nothing(self):
        logs_before = {p: read(p) for p in self.app_data_logs()}
        version = re.escape(os.environ["KB_VERSION"])
        cases = (
            (("--version",), rf"kelvoro-bridge {version}\r?\n"),
            (("--version", "--no-gui"), rf"kelvoro-bridge {version}\r?\n"),
            (("--help",), r"Usage: kelvoro-bridge [^\n]*window[\s\S]*--no-gui \[PORT\][\s\S]*--help \| --version\r?\n"
                          r"[\s\S]*secret\.txt[\s\S]*APPDATA[\s\S]*home folder when APPDATA is not set\.\r?\n"),
        )
        for args, expected in cases:
            with self.subTest(args=args):
                cwd = self.folder("-".join(a.strip("-") for a in args))
                program = Process([BRIDGE, *args], cwd)
                self.processes.append(program)
                self.assertEqual(program.wait(), 0, program.err())
                self.assertRegex(program.out(), f"^{expected}$")
                self.assertNotIn("kelvoro-bridge:", program.err())
                self.assertEqual(sorted(os.listdir(cwd)), ["stderr.txt", "stdout.txt"])
        self.assertEqual({p: read(p) for p in self.app_data_logs()}, logs_before)


class Package(BridgeCase):
    def test_zip_holds_the_program_its_icons_and_the_readme_and_runs_unpacked(self):
        build = os.path.dirname(BRIDGE)
        out = self.folder("cpack")
        made = subprocess.run([os.environ["KB_CPACK"], "-G", "ZIP", "-B", out], cwd=build, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        [archive] = [f for f in os.listdir(out) if f.endswith(".zip")]
        self.assertRegex(archive, r"^kelvoro-bridge-\d+\.\d+\.\d+-windows-x64\.zip$")
        with zipfile.ZipFile(os.path.join(out, archive)) as z:
            top = archive[:-len(".zip")]
            self.assertEqual(sorted(z.namelist()), sorted(f"{top}/{name}" for name in
                             ("kelvoro-bridge.exe", "Logo.ico", "Logo@2x.png", "README.md",
                              "THIRD-PARTY-NOTICES.txt")))
            notices = z.read(f"{top}/THIRD-PARTY-NOTICES.txt").decode()
            z.extractall(self.folder("unpacked"))
        # What the static program holds, with the licences' texts, in Windows line ends.
        for part in ("Boost.Asio", "libstdc++", "MinGW-w64", "POSIX threads", "Licence: BSL-1.0",
                     "GCC RUNTIME LIBRARY EXCEPTION", "Licence: ZPL-2.1", "Licence: Expat"):
            self.assertIn(part, notices)
        self.assertNotRegex(notices, r"[^\r]\n")
        # The checksum to publish beside the download, as sha256sum -c reads it.
        with open(os.path.join(out, archive), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(read(os.path.join(out, archive + ".sha256")), f"{digest}  {archive}\n")
        program = os.path.join(self.dir, "unpacked", top, "kelvoro-bridge.exe")
        unpacked = Process([program, "--no-gui", "0"], self.folder("unpacked-run"))
        self.processes.append(unpacked)
        unpacked.wait_for_output("Pairing Code: OV#")
        os.kill(unpacked.proc.pid, signal.SIGINT)
        self.assertEqual(unpacked.wait(), 0, unpacked.err())


if __name__ == "__main__":
    group = sys.argv[5]
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
