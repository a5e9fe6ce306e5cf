"""The real program on a real X server: an Xvfb display of its own with the
openbox window manager and a private D-Bus session (for Qt's accessibility
bridge, through which the widgets' texts and places are read back), the
program started in it, xdotool for the keys and the mouse, and screenshots
taken from the server.

Used by tests/gui/xserver_check.py and bench/gui/xserver_save.py. Runs with
Debian's python3 (python3-gi, gir1.2-atspi-2.0, python3-pil; scripts/setup
installs them)."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import warnings

# gi's Atspi bindings call some of the accessors used here deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)

TOOLS = {"Xvfb": "xvfb", "openbox": "openbox", "xdotool": "xdotool", "dbus-daemon": "dbus-daemon",
         "import": "imagemagick", "ffmpeg": "ffmpeg"}


class Failure(Exception):
    pass


def missing_tools():
    return [f"{t} (Debian package {p})" for t, p in TOOLS.items() if shutil.which(t) is None]


def wait_for(what, test, timeout=10.0, step=0.01):
    """test() until it gives something true, else Failure naming what."""
    end = time.monotonic() + timeout
    while True:
        got = test()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure(f"{what}: not seen within {timeout:g} s")
        time.sleep(step)


class Session:
    """Xvfb + openbox + a D-Bus session; HOME and the program's settings in
    a scratch folder of its own (removed at the end)."""

    def __init__(self, build, width=1280, height=900, accessible=True):
        self.build = build
        self.program = os.path.join(build, "src", "gui_build", "zent")
        self.export = os.path.join(build, "zent-export")
        self.scratch = tempfile.mkdtemp(prefix="zent-x-")
        self.size = (width, height)
        self.accessible = accessible
        self._procs = []  # (Popen, own process group)
        self._atspi = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, group=False, **kw):
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, start_new_session=group, **kw)
        self._procs.append((p, group))
        return p

    def _start(self):
        # Xvfb picks a free display itself and writes its number to the pipe.
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
                     "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        env = dict(os.environ)
        run = os.path.join(self.scratch, "run")
        os.mkdir(run, 0o700)
        env.update(DISPLAY=":" + number, HOME=self.scratch, XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
                   XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        for k in ("QT_SCALE_FACTOR", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "SESSION_MANAGER"):
            env.pop(k, None)
        if self.accessible:
            # A bus of our own, in a process group of its own: the
            # accessibility bus it starts goes with it.
            bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], group=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        else:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env = env
        wait_for("the X server", lambda: self.xdotool("getdisplaygeometry", check=False) is not None)
        self._spawn(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The window manager's keys (Alt+F4) work only once it has started:
        # wait for its check window on the root, then give it a moment to
        # grab its keys. The program now maps its window within ~60 ms, which
        # a fixed wait alone did not always cover under load.
        wait_for("the window manager", lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout, 10)
        time.sleep(0.5)

    def close(self):
        for p, group in reversed(self._procs):
            if p.poll() is None:
                try:
                    if group:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        p.terminate()
                except ProcessLookupError:
                    pass
        for p, _ in self._procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- tools --------------------------------------------------------------
    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True)
        if r.returncode != 0:
            if check:
                raise Failure(f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")
            return None
        return r.stdout

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "5", text)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y, "click", button)

    def screenshot(self, window="root"):
        """The window's picture as the server holds it (a PIL image)."""
        from PIL import Image
        out = os.path.join(self.scratch, "shot.png")
        subprocess.run(["import", "-window", str(window), out], env=self.env, check=True, capture_output=True)
        with Image.open(out) as im:
            return im.convert("RGB")

    # -- the program --------------------------------------------------------
    def start(self, *args, env=None):
        e = dict(self.env)
        e.update(env or {})
        return Program(self, self._spawn([self.program, *args], env=e))

    # -- accessibility ------------------------------------------------------
    def atspi(self):
        if self._atspi is None:
            if not self.accessible:
                raise Failure("this session has no accessibility bus")
            os.environ["DISPLAY"] = self.env["DISPLAY"]
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
            Atspi.init()
            # A busy program (a sanitizer build's save) answers a question only
            # between the save's slices: wait for it rather than give up.
            Atspi.set_timeout(30000, 60000)
            self._atspi = Atspi
        return self._atspi


class MapWatch:
    """The windows mapped on the display, as the server reports them (xev on
    the root window): no polling, so the watch costs the server nothing."""

    def __init__(self, session):
        import threading
        self._proc = session._spawn(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=session.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._cond = threading.Condition()
        self.maps = []  # (monotonic time, window, override-redirect)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            line = line.strip()
            if line.startswith("MapNotify event"):
                t = time.monotonic()
                nxt = next(self._proc.stdout, "")
                # "    event 0x..., window 0x..., override YES"
                parts = dict(p.strip().split(" ", 1) for p in nxt.strip().split(",") if " " in p.strip())
                with self._cond:
                    self.maps.append((t, int(parts.get("window", "0"), 16), parts.get("override") == "YES"))
                    self._cond.notify_all()

    def popup_after(self, since, timeout):
        """Seconds from since to the first override-redirect window (a menu)
        mapped after it, or None if none came within timeout."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for t, _, override in self.maps:
                    if t >= since and override:
                        return t - since
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)


class Program:
    def __init__(self, session, proc):
        self.s = session
        self.proc = proc
        self.pid = proc.pid

    def windows(self, name=None):
        args = ["search", "--onlyvisible", "--pid", self.pid]
        out = self.s.xdotool(*args, *(["--name", name] if name else []), check=False) or ""
        return [int(w) for w in out.split()]

    def window(self, name="^Zent", timeout=10):
        """The first mapped window of the program whose title matches."""
        return wait_for(f"a window '{name}' of the program", lambda: (self.windows(name) or [None])[0], timeout)

    def geometry(self, w):
        """x, y, width, height of the window inside its frame."""
        d = dict(line.split("=") for line in self.s.xdotool("getwindowgeometry", "--shell", w).split())
        return int(d["X"]), int(d["Y"]), int(d["WIDTH"]), int(d["HEIGHT"])

    def activate(self, w):
        self.s.xdotool("windowactivate", "--sync", w, check=False)

    def close_with_alt_f4(self, w):
        # The key goes to the focused window: wait until the window manager
        # has given the window focus (under load it can take a while), so a
        # key sent too early does not count as the program ignoring it.
        self.activate(w)
        wait_for("the window focused before Alt+F4",
                 lambda: (self.s.xdotool("getwindowfocus", check=False) or "").strip() == str(w), 10)
        self.s.key("alt+F4")
        try:
            self.proc.wait(5)
            return
        except subprocess.TimeoutExpired:
            pass
        # Under heavy load the window manager has been seen to let the key go
        # with the window focused and its own loop running (the program
        # accepts every close). Say what the screen held, and try once more:
        # a program that ignores the close still fails.
        active = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=self.s.env,
                                capture_output=True, text=True).stdout.strip()
        focus = (self.s.xdotool("getwindowfocus", check=False) or "").strip()
        print(f"Alt+F4 left window {w} open after 5 s (focus {focus}; {active}): sent again", flush=True)
        self.activate(w)
        self.s.key("alt+F4")
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not close on Alt+F4")

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s")

    def alive(self):
        return self.proc.poll() is None

    # -- its widgets, as Qt's accessibility bridge shows them ---------------
    def app(self, timeout=10):
        Atspi = self.s.atspi()

        if getattr(self, "_app", None) is not None:
            return self._app

        def find():
            desktop = Atspi.get_desktop(0)
            desktop.clear_cache()  # programs come and go
            for i in range(desktop.get_child_count()):
                a = desktop.get_child_at_index(i)
                try:
                    if a is not None and a.get_process_id() == self.pid:
                        return a
                except Exception:
                    pass
            return None
        self._app = wait_for("the program on the accessibility bus", find, timeout, 0.05)
        return self._app

    def find(self, role=None, name=None, within=None, showing=True, depth=12, skip=("menu bar", "list", "table", "tree table", "tree")):
        """Accessible objects of the role whose name matches (exactly, or a
        callable), breadth first; hidden ones left out when showing."""
        Atspi = self.s.atspi()
        found = []
        level = [within or self.app()]
        for _ in range(depth):
            nxt = []
            for o in level:
                try:
                    n = o.get_child_count()
                except Exception:
                    continue
                for i in range(n):
                    c = o.get_child_at_index(i)
                    if c is None:
                        continue
                    try:
                        r, nm = c.get_role_name(), c.get_name() or ""
                        shown = c.get_state_set().contains(Atspi.StateType.SHOWING)
                    except Exception:
                        continue
                    if showing and not shown and r not in ("frame", "dialog", "alert", "window"):
                        continue
                    if (role is None or r == role) and (name is None or (name(nm) if callable(name) else nm == name)):
                        if not showing or shown:
                            found.append(c)
                    if r not in skip or role == r:
                        nxt.append(c)
            level = nxt
        return found

    def top(self, role, name):
        """A window of the program (a direct child of the application):
        cheap enough to ask while the program is busy."""
        for attempt in range(5):
            try:
                app = self.app()
                app.clear_cache()  # windows come and go
                for i in range(app.get_child_count()):
                    c = app.get_child_at_index(i)
                    if c is not None and c.get_role_name() == role and c.get_name() == name:
                        return c
                return None
            except Exception:
                # The program has ended, or a window went while it was asked
                # about: asked again while the program runs.
                if not self.alive():
                    return None
                time.sleep(0.1)
        raise Failure(f"the program does not answer questions about its windows ({role} '{name}')")

    def children(self, obj):
        return [c for c in (obj.get_child_at_index(i) for i in range(obj.get_child_count())) if c is not None]

    def one(self, role, name, within=None, timeout=10):
        skip = ("menu bar",) if role == "list item" else None
        return wait_for(f"{role} '{name}'", lambda: (self.find(role, name, within, **({"skip": skip} if skip else {}))
                                                     or [None])[0], timeout, 0.05)

    def texts(self, within):
        """The names of the labels inside an object (a dialog's texts)."""
        return [o.get_name() for o in self.find("label", within=within)]

    def centre(self, obj):
        Atspi = self.s.atspi()
        e = obj.get_extents(Atspi.CoordType.SCREEN)
        return e.x + e.width // 2, e.y + e.height // 2

    def extents(self, obj):
        Atspi = self.s.atspi()
        e = obj.get_extents(Atspi.CoordType.SCREEN)
        return e.x, e.y, e.width, e.height

    def click(self, obj):
        self.s.click(*self.centre(obj))
