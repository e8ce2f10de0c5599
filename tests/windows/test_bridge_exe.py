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
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_exe_support import BRIDGE, RECORD, BridgeCase, Process, read, replies_to, talk  # noqa: E402
from bridge_exe_control import Input, Power  # noqa: E402,F401  (groups run by name)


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