#!/usr/bin/env python3
"""kelvoro-bridge.exe's window under Wine, driven through Win32 and X.

  test_window_exe.py STATE BRIDGE_EXE INPUT_WINDOW_EXE FAKE_COMMAND_EXE DRIVER_EXE UPDATE_SITE_EXE GROUP

The first four are those of test_bridge_exe.py, whose helpers these tests
use. DRIVER_EXE (window_driver.cpp) reads and works the window's controls
from beside it; the screen is read with import and zbarimg, the clipboard
with xclip. UPDATE_SITE_EXE is the same window in a test program that takes its
update site from KB_UPDATE_BASE_URL and to write the URLs it would open in the browser to
the file KB_BROWSER_RECORD names. Each class starts the program once and runs
its cases in order on that one window, to keep the stage short; openbox
manages the display while they run. Every process a test starts is ended by
its PID.
"""
import asyncio
import http.server
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_bridge_exe as base  # noqa: E402  (reads STATE and the programs from sys.argv[1:5])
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


class Window(WindowCase):
    """The program started with no arguments."""

    port = free_port()

    def test_1_window_shows_the_pin_and_both_qr_codes_before_any_start(self):
        self.assertEqual(self.drive.one("client", self.hwnd), "420 720")
        xid = wait_until(main_window_xid, "the window on the X display")
        geometry = x_tool("xwininfo", "-id", xid).stdout.decode()
        self.assertIn("Width: 420", geometry)
        self.assertIn("Height: 720", geometry)
        self.assertEqual(self.text(STATUS), "Status: Stopped")
        self.assertEqual(self.text(DEVICE), "Device Connected: None")
        secret = self.secret()
        self.assertRegex(secret, r"^\d{8}$")
        self.assertEqual(self.text(CODE), secret)
        self.assertEqual(self.drive.one("enabled", self.hwnd, COPY), "1")
        self.assertEqual(self.text(QR_TEXT), "")
        self.assertEqual(self.text(BROWSER_CAPTION), "Scan with the phone's camera to open the touchpad")
        address = self.text(BROWSER_ADDRESS)
        ip = re.fullmatch(r"http://([0-9.]+):8766/", address).group(1)
        expected = {f"{ip}:8766:{secret}", f"http://{ip}:8766/#pin={secret}"}
        codes = set()

        def both_read():
            codes.clear()
            codes.update(decode_qr_codes(xid, self.dir))
            return codes == expected
        # Read again until both are there: the first grab may come before the first paint.
        wait_until(both_read, lambda: f"the QR codes {expected} (read {codes})")

    def test_2_copy_puts_the_pin_on_the_clipboard(self):
        self.drive(("click", self.hwnd, COPY))
        self.assertEqual(self.dialog("Copied"), "Pairing Code copied to clipboard!")
        # Wine hands the clipboard to X on its own thread.
        wait_until(lambda: x_tool("xclip", "-o", "-selection", "clipboard", check=False).stdout.decode() == self.secret(),
                   "the PIN on the X clipboard")

    def test_3_invalid_ports_are_refused_with_the_reason(self):
        for typed, reason in (("1023", "Port must be between 1024 and 65535."),
                              ("65536", "Port must be between 1024 and 65535."),
                              ("87a6", None), ("port", None)):
            settings = self.open_settings()
            self.set_entry(settings, PORT, typed)
            self.close_settings(settings)
            self.start_server(expect_running=False)
            message = self.dialog("Invalid Input")
            first, second = message.split("\n", 1)
            self.assertEqual(first, "Please check the port number:", typed)
            if reason:
                self.assertEqual(second, reason)
            else:
                self.assertTrue(second.strip(), typed)
            self.assertEqual(self.text(STATUS), "Status: Stopped")

    def test_4_settings_follow_each_keystroke_and_start_stop_serves_clients(self):
        settings = self.open_settings()
        # Modal to the main window only: the main window takes no input meanwhile.
        self.assertEqual(self.drive.one("window-enabled", self.hwnd), "0")
        self.assertEqual(self.drive.one("password-char", settings, PASSWORD), "*")
        self.assertEqual(self.drive.one("password-char", settings, PORT), "none")
        port_text = str(self.port)
        codes_seen = self.set_entry(settings, PORT, port_text)
        self.assertEqual(codes_seen, [self.secret()] * len(port_text))
        xid = main_window_xid()
        secret = self.secret()
        ip = re.fullmatch(r"http://([0-9.]+):\d+/", self.text(BROWSER_ADDRESS)).group(1)
        self.assertEqual(self.text(BROWSER_ADDRESS), f"http://{ip}:{self.port}/")
        # The settings window opens beside the main window, which stays in sight.
        wait_until(lambda: f"{ip}:{self.port}:{secret}" in decode_qr_codes(xid, self.dir), "the QR code of the port")
        # A password around spaces is shown trimmed at each keystroke; spaces only leave the PIN.
        codes_seen = self.set_entry(settings, PASSWORD, " ab c ")
        self.assertEqual(codes_seen, [secret, "a", "ab", "ab", "ab c", "ab c"])
        wait_until(lambda: f"{ip}:{self.port}:ab c" in decode_qr_codes(xid, self.dir), "the QR code of the password")
        self.assertEqual(self.set_entry(settings, PASSWORD, ""), [])
        self.assertEqual(self.text(CODE), secret)
        self.close_settings(settings)

        status = self.start_server()
        self.assertEqual(status, f"Status: Running (ws://{ip}:{self.port})")
        url = f"ws://127.0.0.1:{self.port}/"

        def device_shown():
            return self.drive.one("wait-text", self.hwnd, DEVICE, "Device Connected: 127.0.0.1")
        self.assertEqual(asyncio.run(hold_connection(url, secret, device_shown)), "Device Connected: 127.0.0.1")
        self.drive(("wait-text", self.hwnd, DEVICE, "Device Connected: None"))

        # Entries are disabled while the server runs; the tray's Toggle Server
        # still works while the settings window is open, and frees them.
        settings = self.open_settings()
        self.assertEqual(self.drive.one("enabled", settings, PORT), "0")
        self.assertEqual(self.drive.one("enabled", settings, PASSWORD), "0")
        self.drive(("tray-click", "right"), ("menu-pick", 1), ("wait-text", self.hwnd, STATUS, "Status: Stopped"))
        self.assertEqual(self.drive.one("enabled", settings, PORT), "1")
        self.assertEqual(self.drive.one("enabled", settings, PASSWORD), "1")
        self.close_settings(settings)
        self.assertEqual(self.start_server(), status)

        # A new PIN takes effect at once and is saved.
        self.drive(("click", self.hwnd, REGENERATE))
        new = wait_until(lambda: self.secret() if self.secret() != secret else None, "secret.txt to change")
        self.drive(("wait-text", self.hwnd, CODE, new))
        self.assertEqual(auth_result(url, secret), (["FAIL"], 4001))
        self.assertEqual(auth_result(url, new)[0], ["SUCCESS"])

        self.stop_server()
        self.assertEqual(self.text(CODE), PLACEHOLDER)
        self.assertEqual(self.drive.one("enabled", self.hwnd, COPY), "0")
        self.assertEqual(self.text(BROWSER_ADDRESS), "")

    def test_5_an_admin_password_is_what_the_next_auth_needs(self):
        settings = self.open_settings()
        self.assertEqual(self.set_entry(settings, PASSWORD, "pw"), ["p", "pw"])
        self.close_settings(settings)
        self.start_server()
        url = f"ws://127.0.0.1:{self.port}/"
        self.assertEqual(auth_result(url, self.secret()), (["FAIL"], 4001))
        self.assertEqual(auth_result(url, "pw")[0], ["SUCCESS"])
        self.stop_server()
        settings = self.open_settings()
        self.set_entry(settings, PASSWORD, "")
        self.close_settings(settings)

    def test_6_a_busy_port_gives_the_startup_failure(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        holder.listen()
        settings = self.open_settings()
        self.set_entry(settings, PORT, str(holder.getsockname()[1]))
        self.close_settings(settings)
        self.start_server(expect_running=False)
        message = self.dialog("Bridge Startup Failure")
        self.assertTrue(message.startswith("Could not bind to port:\n"), message)
        self.assertTrue(message.endswith("\n\nTry using a different port number."), message)
        self.assertEqual(self.text(STATUS), "Status: Stopped")
        self.program_process.wait_for_output("[ERROR] Server startup failed: ")
        settings = self.open_settings()
        self.assertEqual(self.drive.one("enabled", settings, PORT), "1")
        self.set_entry(settings, PORT, str(self.port))
        self.close_settings(settings)

    def test_7_closing_hides_to_the_tray_whose_menu_works_and_exits(self):
        icons = wait_until(docked_icons, "the icon docked in the tray")
        self.assertEqual(len(icons), 1, icons)
        self.drive(("close", self.hwnd), ("hidden", self.hwnd))
        wait_until(lambda: balloons(icons), "the notification balloon")
        # The shell reports a click on the icon: the default item, Show GUI.
        self.drive(("tray-click", "left"), ("shown", self.hwnd))
        self.drive(("close", self.hwnd), ("hidden", self.hwnd))
        # Toggle Server from the menu while the window is hidden, twice.
        self.drive(("tray-click", "right"), ("menu-pick", 1),
                   ("wait-text", self.hwnd, STATUS, f"Status: Running (ws://"))
        self.drive(("tray-click", "right"), ("menu-pick", 1), ("wait-text", self.hwnd, STATUS, "Status: Stopped"))
        self.drive(("tray-click", "right"), ("menu-pick", 0), ("shown", self.hwnd))
        # Exit with the server running and a client connected.
        self.drive(("tray-click", "right"), ("menu-pick", 1),
                   ("wait-text", self.hwnd, STATUS, "Status: Running (ws://"))
        url = f"ws://127.0.0.1:{self.port}/"

        def exit_from_the_tray():
            self.drive(("tray-click", "right"), ("menu-pick", 2))
            return self.program_process.wait()
        self.assertEqual(asyncio.run(hold_connection(url, self.secret(), exit_from_the_tray)), 0)
        self.program_process.wait_for_output("[INFO] Exiting app completely...")
        wait_until(lambda: not docked_icons(), "the icon to leave the tray")


class AnyFirstArgument(WindowCase):
    """A first argument other than --no-gui opens the window as well."""

    args = ("8766",)

    def test_opens_the_window_and_exits_from_the_tray(self):
        self.assertEqual(self.text(STATUS), "Status: Stopped")
        self.drive(("tray-click", "right"), ("menu-pick", 2))
        self.assertEqual(self.program_process.wait(), 0)


# ---- the update check against a local HTTPS site ----

def make_certificates(folder):
    """A test authority, a certificate it signs for localhost (a DNS name:
    Wine ignores IP addresses in certificates), and a self-signed one that
    nothing trusts."""
    def openssl(*args):
        done = subprocess.run(["openssl"] + list(args), cwd=folder, capture_output=True, timeout=DEADLINE)
        if done.returncode != 0:
            raise AssertionError(f"openssl {args}: {done.stderr!r}")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=KelvoroBridge test authority")
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    with open(os.path.join(folder, "site.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "site.pem", "-days", "2", "-extfile", "site.ext")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key", "-out", "stranger.pem",
            "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
    return {name: os.path.join(folder, name) for name in ("ca.der", "site.pem", "site.key", "stranger.pem",
                                                           "stranger.key")}


class UpdateSite:
    """An HTTPS server on 127.0.0.1 whose answer to the next request is set by
    the test: a manifest, an error status, a redirect, or silence."""

    def __init__(self, certs):
        self.answer = ("json", {"version": "1.0.0"})
        self.requests = []
        self.release = threading.Event()  # ends the silent answers
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                site.requests.append((self.path, self.headers.get("User-Agent")))
                kind, value = site.answer if self.path != "/moved" else ("json", {"version": "1.0.0"})
                if kind == "silent":
                    site.release.wait(DEADLINE)
                    return
                if kind == "redirect":
                    self.send_response(302)
                    self.send_header("Location", value)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = json.dumps(value).encode() if kind == "json" else b"server trouble"
                self.send_response(200 if kind == "json" else value)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        trusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        trusted.load_cert_chain(certs["site.pem"], certs["site.key"])
        stranger = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        stranger.load_cert_chain(certs["stranger.pem"], certs["stranger.key"])

        def pick_certificate(connection, server_name, context):
            if site.answer[0] == "stranger":
                connection.context = stranger
        trusted.sni_callback = pick_certificate
        self.server.socket = trusted.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class Update(WindowCase):
    """The update check of the test program that asks a local site."""

    program = UPDATE_SITE

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="kb-update-")
        cls.certs = make_certificates(cls.cert_dir)
        # The prefix trusts the test authority from now on (one prefix per stage).
        Driver(cls.cert_dir)(("add-root", base.windows_path(cls.certs["ca.der"])))
        cls.site = UpdateSite(cls.certs)
        cls.browser = os.path.join(cls.cert_dir, "browser.txt")
        cls.extra_env = {"KB_UPDATE_BASE_URL": f"https://localhost:{cls.site.port}/kelvoro",
                         "KB_BROWSER_RECORD": base.windows_path(cls.browser)}
        super().setUpClass()
        cls.drive(("click", cls.hwnd, SETTINGS_BUTTON))
        cls.settings = cls.drive.one("window", SETTINGS, "Settings")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.close()
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def check(self, answer, title, button=OK):
        self.site.answer = answer
        self.drive(("click", self.settings, CHECK_UPDATES))
        return self.dialog(title, button)

    def test_newer_version_asks_and_yes_opens_the_download_page(self):
        message = self.check(("json", {"version": "1.1", "download_url": "https://example.invalid/get"}),
                             "Mise à jour disponible", YES)
        self.assertEqual(message, "Une nouvelle version (v1.1) de Kelvoro est disponible !\n\n"
                                  "Voulez-vous ouvrir le site pour télécharger la dernière version ?")
        wait_until(lambda: base.read(self.browser) == "https://example.invalid/get\n", "the browser's record")
        self.assertEqual(self.site.requests[-1], ("/kelvoro/version.json", "KelvoroClient/1.0"))
        # An https redirect is followed.
        self.check(("redirect", f"https://localhost:{self.site.port}/moved"), "Mise à jour")
        self.assertEqual(self.site.requests[-1][0], "/moved")

    def test_same_or_older_version_is_up_to_date(self):
        for version in ("1.0.0", "1.0", "0.9.9"):
            self.assertEqual(self.check(("json", {"version": version}), "Mise à jour"),
                             "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).", version)

    def test_failures_end_in_the_connection_error(self):
        failure = ("Impossible de contacter le serveur de mise à jour.\n\n"
                   "Veuillez vérifier votre connexion internet et réessayer.")
        plain = socket.socket()
        self.addCleanup(plain.close)
        plain.bind(("127.0.0.1", 0))
        for answer in (("status", 500), ("json", {"version": 2}), ("stranger", None),
                       ("redirect", f"http://127.0.0.1:{plain.getsockname()[1]}/version.json")):
            self.assertEqual(self.check(answer, "Erreur de connexion"), failure, answer)
        self.program_process.wait_for_output("[ERROR] Error checking for updates: ")

    def test_no_answer_times_out_into_the_connection_error(self):
        self.site.answer = ("silent", None)
        self.drive(("click", self.settings, CHECK_UPDATES))
        popup = self.drive.one("window", POPUP, "Mise à jour")
        self.assertEqual(self.text(POPUP_TEXT, popup), "Recherche de mises à jour en cours...")
        # WinHTTP gives up after 5 s without progress.
        message = self.dialog("Erreur de connexion")
        self.assertTrue(message.startswith("Impossible de contacter"), message)
        self.drive(("hidden", popup))
        self.site.release.set()


if __name__ == "__main__":
    group = sys.argv[7]
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
