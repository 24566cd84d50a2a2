#!/usr/bin/env python3
"""The demo's end under its running client: scripts/run on a private X server, the
administrator logged in as a user does, Small lab opened and a machine moved, then the
demo's router killed as a crash would. The client's window stays, its loss box names the
unsaved topology, and scripts/run ends once the client is closed.

run_test.py --build DIR --source DIR [--screenshots DIR]
As root the test runs in a network namespace of its own, so that the router caps
scripts/run loads there touch nothing of the machine's."""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"wait: {what} did not come within {seconds} s")


def visible(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


def descendants(pid):
    found = []
    for child in children(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--screenshots", default="")
    parser.add_argument("--in-namespace", action="store_true")
    args = parser.parse_args()

    if os.geteuid() == 0 and not args.in_namespace:
        # Loopback of its own: the caps scripts/run loads as root stay in it.
        inner = [sys.executable, os.path.abspath(__file__), "--in-namespace"] + sys.argv[1:]
        return subprocess.run(["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"]
                              + inner).returncode

    work = tempfile.mkdtemp(prefix="corvanel-run-test.")
    os.chmod(work, 0o700)
    env = dict(os.environ)
    for name in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[name] = os.path.join(work, name.lower())
        os.makedirs(env[name], mode=0o700)
    password = "demo-end-" + os.urandom(6).hex()
    port = free_port()
    env.update(CORVANEL_RUN_BUILD=os.path.abspath(args.build), CORVANEL_ADMIN_PASSWORD=password,
               CORVANEL_ROUTER_PORT=str(port))
    env.pop("CORVANEL_HEADLESS", None)
    env.pop("CORVANEL_NO_CLIENT", None)
    env.pop("QT_QPA_PLATFORM", None)

    display_file = os.path.join(work, "display")
    with open(display_file, "w") as out:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=[out.fileno()],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run = None
    log_path = os.path.join(work, "run.log")
    try:
        wait_for("the X server", lambda: open(display_file).read().strip(), 20)
        env["DISPLAY"] = ":" + open(display_file).read().strip()
        os.environ["DISPLAY"] = env["DISPLAY"]
        log = open(log_path, "w")
        run = subprocess.Popen([os.path.join(args.source, "scripts/run"), "--fresh"], env=env, stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        login = wait_for("the login dialog", lambda: visible("^corvanel - Login window$"), 120)
        subprocess.run(["xdotool", "windowfocus", "--sync", login], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", "admin"], check=True)
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", password], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        catalog = wait_for("the topology catalog", lambda: visible("^Topology catalog$"), 60)
        subprocess.run(["xdotool", "windowfocus", "--sync", catalog], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", "Small lab"], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        wait_for("the catalog closed", lambda: not visible("^Topology catalog$"), 30)
        main_window = wait_for("the main window", lambda: visible("^corvanel [0-9]"), 30)
        # The layout scripts/run's own walk knows: lab-pc1 at (297, 592) in a 1280 x 1000 window.
        def sized():
            subprocess.run(["xdotool", "windowmove", main_window, "0", "0", "windowsize", main_window, "1280",
                            "1000"])
            geometry = subprocess.run(["xdotool", "getwindowgeometry", main_window], capture_output=True,
                                      text=True).stdout
            return "Geometry: 1280x1000" in geometry
        wait_for("the window's size", sized, 15)
        # Drawn once two looks at the view agree and show more than its background.
        view = os.path.join(work, "view-%d.png")
        looks = [0]

        def look():
            looks[0] += 1
            path = view % looks[0]
            subprocess.run(["import", "-window", "root", "-crop", "500x300+100+450", path], check=True)
            return path

        def same(a, b):
            out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
            return out.stderr.strip().split()[0] == "0"

        def settled():
            first, second = look(), look()
            colours = subprocess.run(["convert", second, "-format", "%k", "info:"], capture_output=True,
                                     text=True).stdout.strip()
            return second if same(first, second) and int(colours or 0) > 16 else None

        drawn = wait_for("Small lab drawn", settled, 60)
        # The Logs dock's Debug filter, under the view in this layout: the client then writes
        # every line it logs to its standard error too.
        subprocess.run(["xdotool", "mousemove", "103", "764", "click", "1"], check=True)

        def dragged():
            subprocess.run(["xdotool", "mousemove", "297", "592", "mousedown", "1"], check=True)
            for x, y in ((310, 600), (325, 610), (340, 622)):
                subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            moved = wait_for("the view after the drag", settled, 20)
            return not same(drawn, moved)

        wait_for("lab-pc1 moved", dragged, 60)

        # The router, as a crash would end it.
        processes = descendants(run.pid)
        routers = [p for p in processes if "glacier2router" in command_of(p)]
        clients = [p for p in processes if re.search(r"/bin/corvanel --server", command_of(p))]
        assert routers, "no router under scripts/run"
        assert clients, "no client under scripts/run"
        client = clients[0]
        for router in routers:
            os.kill(router, signal.SIGKILL)
        box = wait_for("the loss box", lambda: visible("^Connection lost$"), 60)
        wait_for("the platform's end", lambda: "the platform has stopped; the client stays open" in
                 open(log_path).read(), 30)
        assert alive(client), "the client ended with the platform"
        assert alive(run.pid), "scripts/run ended before its client"
        # What the box says is also the Logs dock's lines, which its Debug filter (pressed
        # above) copies to the client's standard error, here the demo's log.
        said = wait_for("the box's lines in the log", lambda: "Connection to server lost." in open(log_path).read()
                        and open(log_path).read(), 20)
        assert re.search(r'"Small lab"(: its last moves| has changes that are not saved)', said), said
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(args.screenshots, "demo-end-loss-box.png")])
        subprocess.run(["xdotool", "key", "Return"])
        # The user closes the client: the demo ends with it.
        os.kill(client, signal.SIGTERM)
        wait_for("scripts/run's end after its client's", lambda: run.poll() is not None, 30)
        print("run_test: the client stayed with its loss box naming Small lab; scripts/run ended with it")
        return 0
    except AssertionError as failure:
        print(f"run_test: {failure}", file=sys.stderr)
        try:
            print(open(log_path).read()[-6000:], file=sys.stderr)
        except OSError:
            pass
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(args.screenshots, "demo-end-failed.png")])
        return 1
    finally:
        if run and run.poll() is None:
            os.killpg(run.pid, signal.SIGTERM)
            try:
                run.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
        xvfb.terminate()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
