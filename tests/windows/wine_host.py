#!/usr/bin/env python3
"""The Wine host shared by the Windows tests of one run.

  wine_host.py start STATE   a private Xvfb (-noreset, so the pointer stays where
                             the tests put it), a Wine prefix in STATE/prefix
                             and one persistent wineserver for it
  wine_host.py stop STATE    ends that wineserver (wineserver -k, for this
                             prefix only) and that Xvfb, by its PID

The tests read STATE/display and use wine_env(STATE) for their processes.
"""
import os
import select
import signal
import subprocess
import sys
import time


def wine_env(state, display=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.join(state, "prefix")
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko install prompts: the tests need neither.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    if display is None:
        display = read_display(state)
    if display:
        env["DISPLAY"] = display
    return env


def read_display(state):
    try:
        with open(os.path.join(state, "display")) as f:
            return f.read().strip()
    except OSError:
        return ""


def is_our_xvfb(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"Xvfb" in f.read().split(b"\0")[0]
    except OSError:
        return False


def start_xvfb(state):
    read_end, write_end = os.pipe()
    log = open(os.path.join(state, "xvfb.log"), "wb")
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 60
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        raise SystemExit("wine_host: Xvfb did not start")
    with open(os.path.join(state, "xvfb.pid"), "w") as f:
        f.write(str(xvfb.pid))
    return ":" + number.decode().strip()


def run_logged(state, name, argv, env, timeout):
    # Wine's helpers inherit standard output and error: files, never pipes a
    # caller would wait on.
    with open(os.path.join(state, name + ".log"), "ab") as log:
        return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=timeout)


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)  # what an interrupted run left
    display = start_xvfb(state)
    with open(os.path.join(state, "display"), "w") as f:
        f.write(display)
    env = wine_env(state, display)
    run_logged(state, "wineserver", ["wineserver", "-p"], env, 60)
    boot = run_logged(state, "wineboot", ["wine", "wineboot", "-i"], env, 280)
    if boot.returncode != 0:
        raise SystemExit(f"wine_host: wineboot failed ({boot.returncode}); see {state}/wineboot.log")
    print(f"wine_host: prefix {env['WINEPREFIX']} on display {display}")


def stop(state):
    if os.path.isdir(os.path.join(state, "prefix")):
        run_logged(state, "wineserver", ["wineserver", "-k"], wine_env(state, ""), 60)
    pid_file = os.path.join(state, "xvfb.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    if is_our_xvfb(pid):
        os.kill(pid, signal.SIGTERM)
    os.remove(pid_file)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: wine_host.py start|stop STATE")
    {"start": start, "stop": stop}[sys.argv[1]](os.path.abspath(sys.argv[2]))
