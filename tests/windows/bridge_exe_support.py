"""What the kelvoro-bridge.exe tests under Wine share: the programs from the
command line, the processes they start (each ended by its PID), a WebSocket
client over loopback and the test case that cleans up after itself.
"""
import asyncio
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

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
