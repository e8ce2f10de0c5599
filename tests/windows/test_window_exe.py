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
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_exe_support as base  # noqa: E402
from window_exe_support import (BROWSER_ADDRESS, BROWSER_CAPTION, CHECK_UPDATES, CODE, COPY, DEVICE, PASSWORD,  # noqa: E402
                                PLACEHOLDER, PORT, QR_TEXT, REGENERATE, SETTINGS, SETTINGS_BUTTON, STATUS, TOGGLE,
                                WindowCase, auth_result, balloons, decode_qr_codes, docked_icons, free_port,
                                hold_connection, main_window_xid, wait_until, x_tool)
from window_exe_update import Update  # noqa: E402,F401  (a group run by name)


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
        self.assertIn(f"could not listen on 0.0.0.0:{holder.getsockname()[1]}: Address already in use", message)
        self.assertTrue(message.startswith("Could not bind to port:\n"), message)
        self.assertTrue(message.endswith("\n\nTry using a different port number."), message)
        self.assertEqual(self.text(STATUS), "Status: Stopped")
        self.program_process.wait_for_output("[ERROR] Server startup failed: ")
        settings = self.open_settings()
        self.assertEqual(self.drive.one("enabled", settings, PORT), "1")
        self.set_entry(settings, PORT, str(self.port))
        self.close_settings(settings)

    def test_6b_stop_then_start_right_after_clients_left(self):
        url = f"ws://127.0.0.1:{self.port}/"
        for round in range(3):
            self.start_server()
            # One client leaves on its own just before the stop, one is still
            # there when the stop closes it from the bridge's side.
            self.assertEqual(auth_result(url, self.secret())[0], ["SUCCESS"])
            asyncio.run(hold_connection(url, self.secret(), self.stop_server))
            self.start_server()
            self.assertEqual(auth_result(url, self.secret())[0], ["SUCCESS"], round)
            self.stop_server()

    def test_6c_a_second_start_shows_this_window_and_ends(self):
        self.drive(("close", self.hwnd), ("hidden", self.hwnd))
        second_dir = os.path.join(self.dir, "second")
        os.makedirs(second_dir)
        second = base.Process([self.program], second_dir, self.environment())
        self.addCleanup(second.end)
        self.assertEqual(second.wait(), 0)
        self.drive(("shown", self.hwnd))
        # A headless copy is no windowed copy: it serves beside this window.
        headless_dir = os.path.join(self.dir, "headless")
        os.makedirs(headless_dir)
        bridge = base.Bridge(headless_dir, env=self.environment())
        self.addCleanup(bridge.end)
        bridge.serving()
        self.assertEqual(auth_result(bridge.url(), bridge.secret())[0], ["SUCCESS"])

    def test_6d_the_keyboard_alone_reaches_and_presses_every_control(self):
        d, main = self.drive, self.hwnd
        # Tab walks the enabled buttons in their visual order and round again
        # (after a stop Copy is disabled, and skipped); Shift+Tab goes back.
        order = [c for c in (COPY, REGENERATE, TOGGLE, SETTINGS_BUTTON) if d.one("enabled", main, c) == "1"]
        self.assertEqual(order, [REGENERATE, TOGGLE, SETTINGS_BUTTON])
        d(("keys", main))  # in front, with the focus it gets there
        start = int(d.one("focus", main))
        at = order.index(start) if start in order else -1
        for step in range(1, 5):
            d(("keys", main, "tab"), ("wait-focus", main, order[(at + step) % 3]))
        d(("keys", main, "shift+tab"), ("wait-focus", main, order[(at + 3) % 3]))
        d(("keys", main, *["tab"] * (-(at + 3) % 3)), ("wait-focus", main, REGENERATE))
        # Space presses the focused button: a new PIN, which Copy can copy again.
        old = self.secret()
        d(("keys", main, "space"))
        wait_until(lambda: self.secret() != old, "a new PIN")
        d(("wait-text", main, CODE, self.secret()))
        d(("keys", main, "shift+tab"), ("wait-focus", main, COPY), ("keys", main, "space"))
        # After its message the focus is back on the button that showed it.
        self.assertEqual(self.dialog("Copied"), "Pairing Code copied to clipboard!")
        d(("wait-focus", main, COPY))
        # Enter presses it too: Start, then Stop with Space.
        d(("keys", main, "tab", "tab"), ("wait-focus", main, TOGGLE))
        d(("keys", main, "return"), ("wait-text", main, STATUS, "Status: Running (ws://"))
        d(("keys", main, "space"), ("wait-text", main, STATUS, "Status: Stopped"))
        # The settings window opens on its first field, walks its own tab stops
        # and closes with Escape, the focus back on the button that opened it.
        d(("keys", main, "tab"), ("wait-focus", main, SETTINGS_BUTTON), ("keys", main, "return"))
        settings = d.one("window", SETTINGS, "Settings")
        d(("wait-focus", settings, PORT))
        for control in (PASSWORD, CHECK_UPDATES, PORT):
            d(("keys", settings, "tab"), ("wait-focus", settings, control))
        d(("keys", settings, "escape"), ("hidden", settings), ("wait-focus", main, SETTINGS_BUTTON))
        # Enter in the port field starts the server, as the start button does;
        # the entry is disabled then, and the update button takes the focus.
        d(("keys", main, "return"))
        settings = d.one("window", SETTINGS, "Settings")
        d(("wait-focus", settings, PORT), ("keys", settings, "return"))
        d(("wait-text", main, STATUS, "Status: Running (ws://"), ("wait-focus", settings, CHECK_UPDATES))
        d(("keys", settings, "escape"), ("hidden", settings))
        self.stop_server()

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

if __name__ == "__main__":
    group = sys.argv[7]
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
