#!/usr/bin/env python3
"""The Wine host shared by the Windows tests of one run.

  wine_host.py start STATE   a private Xvfb (-noreset, so the pointer stays where
                             the tests put it) with a tray host (trayer) on it,
                             a Wine prefix in STATE/prefix and one persistent
                             wineserver for it
  wine_host.py stop STATE    ends that wineserver (wineserver -k, for this
                             prefix only), the tray host, a window manager left
                             running and that Xvfb, each by its PID

The window tests run a window manager (openbox) while they run, through
window_manager(STATE): without one, Wine's hidden and destroyed windows
linger for seconds and windows behind a dialog stay unpainted. It is not there
for the whole stage because with it Wine refuses to warp the pointer while the
input tests' full-screen topmost window has the focus.

The tests read STATE/display and use wine_env(STATE) for their processes.
"""
import contextlib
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


def is_ours(pid, program):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return program.encode() in f.read().split(b"\0")[0]
    except OSError:
        return False


# The programs that run on the display beside Xvfb, ended before it. The tray
# host must be there before a program adds its notification icon; it sits at
# the bottom edge, away from the corner the input tests use.
HELPERS = {
    "openbox": ["openbox", "--sm-disable"],
    "trayer": ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
               "--transparent", "false", "--SetDockType", "true", "--expand", "true"],
}


def start_helper(state, display, name):
    env = dict(os.environ)
    env["DISPLAY"] = display
    with open(os.path.join(state, name + ".log"), "ab") as log:
        helper = subprocess.Popen(HELPERS[name], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  start_new_session=True)
    with open(os.path.join(state, name + ".pid"), "w") as f:
        f.write(str(helper.pid))
    wait_for_x_client(display, name, helper)


def stop_helper(state, name):
    pid_file = os.path.join(state, name.lower() + ".pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    if is_ours(pid, name):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 30
        while is_ours(pid, name) and time.monotonic() < deadline:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.05)
    os.remove(pid_file)


@contextlib.contextmanager
def window_manager(state):
    """openbox on the tests' display while the block runs."""
    start_helper(state, read_display(state), "openbox")
    try:
        yield
    finally:
        stop_helper(state, "openbox")


def wait_for_x_client(display, name, helper):
    """Waits until the helper is up on the display: the window manager's
    check window on the root, the tray's own window."""
    probe, up = {
        "openbox": (["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"], lambda out: "window id #" in out),
        "trayer": (["xdotool", "search", "--classname", "trayer"], lambda out: out.strip() != ""),
    }[name]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if helper.poll() is not None:
            raise SystemExit(f"wine_host: {name} ended at once ({helper.returncode})")
        seen = subprocess.run(probe, env={"DISPLAY": display, "PATH": os.environ.get("PATH", "")},
                              capture_output=True, text=True, timeout=30)
        if seen.returncode == 0 and up(seen.stdout):
            return
        time.sleep(0.1)
    raise SystemExit(f"wine_host: {name} did not come up on {display}")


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
    start_helper(state, display, "trayer")
    env = wine_env(state, display)
    run_logged(state, "wineserver", ["wineserver", "-p"], env, 60)
    boot = run_logged(state, "wineboot", ["wine", "wineboot", "-i"], env, 280)
    if boot.returncode != 0:
        raise SystemExit(f"wine_host: wineboot failed ({boot.returncode}); see {state}/wineboot.log")
    print(f"wine_host: prefix {env['WINEPREFIX']} on display {display}")


def stop(state):
    if os.path.isdir(os.path.join(state, "prefix")):
        run_logged(state, "wineserver", ["wineserver", "-k"], wine_env(state, ""), 60)
    for name in ("openbox", "trayer", "Xvfb"):
        stop_helper(state, name)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: wine_host.py start|stop STATE")
    {"start": start, "stop": stop}[sys.argv[1]](os.path.abspath(sys.argv[2]))
