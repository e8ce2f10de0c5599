"""kelvoro-bridge.exe under Wine: what a client's messages do, as input that
reaches a window and as power commands that reach only fakes.
"""
import asyncio
import json
import os
import re
import shutil
import subprocess

from bridge_exe_support import (DEADLINE, FAKE_COMMAND, INPUT_WINDOW, STATE, BridgeCase, Process, read, replies_to,
                                wait_until, windows_path, wine_env)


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


