"""End-to-end harness: the real application on a display of its own (Xvfb and openbox, or the
sway compositor's headless Wayland output), on a private session bus, against the local HTTPS
test site, with the desktop's default programs replaced by recorders.

A scenario is a function taking a Session; see scenarios.py. Run one with
    python3 harness.py --build BUILD --scenario NAME [--display wayland]
The harness re-runs itself inside dbus-run-session, so each scenario has a bus of its own.
"""

import argparse
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_site  # noqa: E402


class ScenarioFailure(AssertionError):
    pass


class ScenarioSkipped(Exception):
    """What the scenario needs is not there (root, for one): CTest reports a skip."""


SKIPPED = 77


def shares(*resources):
    """Marks a scenario that uses something of the machine beyond its own session (dpkg's
    database, for one): CTest runs the scenarios sharing a resource one at a time
    (CMakeLists.txt reads the mark from the line above the scenario)."""
    return lambda scenario: scenario


def displays(*names):
    """Marks a scenario that runs on other displays than X11 ("x11", "wayland"): each display
    named is one test (CMakeLists.txt reads the mark from the lines above the scenario)."""
    return lambda scenario: scenario


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


class X11:
    """Xvfb and openbox: xdotool for keys, clicks and windows, ImageMagick's import for
    screenshots, xclip for the clipboard."""

    name = "x11"
    has_pointer = True

    def __init__(self, session, own_display):
        self.session = session
        # In a namespace of its own the display's sockets are the scenario's alone: no lock file
        # to share with the machine's other displays.
        self._own_display = own_display
        self.display = ""

    def start(self):
        read, write = os.pipe()
        lock = ["-nolock"] if self._own_display else []
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1200x24", "-nolisten",
                                 "tcp", *lock], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.session._processes.append(xvfb)

    def start_window_manager(self):
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.session.environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session._processes.append(manager)

    def variables(self):
        return {"DISPLAY": self.display}

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *arguments], env=self.session.environment(), capture_output=True,
                                text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def windows(self, pid):
        return [line for line in self.xdotool("search", "--onlyvisible", "--pid", str(pid)).split() if line]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            name, _, value = line.partition("=")
            values[name] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def title(self, window):
        return self.xdotool("getwindowname", window)

    def classes(self, window):
        """WM_CLASS's two names, by which a desktop finds the window's desktop entry."""
        names = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=self.session.environment(),
                               capture_output=True, text=True).stdout
        return [name.strip().strip('"') for name in names.partition("=")[2].split(",") if name.strip()]

    def resize(self, window, width, height):
        self.xdotool("windowsize", window, str(width), str(height))

    def focused(self):
        return self.xdotool("getactivewindow")

    def focus(self, window):
        self.xdotool("windowactivate", "--sync", window)

    def key(self, window, keys):
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def press(self, keys):
        self.xdotool("key", *keys)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "1")

    def follow_link(self, window):
        geometry = self.geometry(window)
        self.click(window, geometry["WIDTH"] // 2, geometry["HEIGHT"] // 2)

    def leave(self, window):
        self.xdotool("windowminimize", "--sync", window)
        self.session.wait_for(lambda: window not in self.session.windows(), "the window minimised", 10)

    def come_back(self, window):
        self.focus(window)

    def screenshot(self, path, window):
        subprocess.run(["import", "-window", window, path], env=self.session.environment(), capture_output=True)

    def set_clipboard(self, data, kind):
        if data is None:
            # A program that owned the clipboard and went away leaves it empty.
            owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                     env=self.session.environment(), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            owner.stdin.close()
            time.sleep(0.3)
            owner.kill()
            owner.wait()
            return
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", kind, "-i"],
                                 env=self.session.environment(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        self.session._processes.append(owner)
        time.sleep(0.3)

    def close(self):
        pass


# xdotool's modifier names, as wtype names them.
WTYPE_MODIFIERS = {"ctrl": "ctrl", "control": "ctrl", "shift": "shift", "alt": "alt", "super": "logo"}
# Released after the keys of each wtype: the last key of the keymap wtype uploads does not
# reach the toolkit's accelerators, and no scenario uses this one.
WTYPE_SPARE_KEY = "F24"


class Wayland:
    """The sway compositor's headless output, windows floating as on a desktop that stacks them:
    wtype for keys, grim for screenshots, swaymsg for windows and the focus, wl-copy for the
    clipboard. There is no pointer: links are followed with the keyboard."""

    name = "wayland"
    has_pointer = False
    TOOLS = ("sway", "swaymsg", "wtype", "grim", "wl-copy")

    def __init__(self, session):
        self.session = session
        self.socket = self.ipc = ""
        self.folder = None

    def start(self):
        missing = [tool for tool in self.TOOLS if shutil.which(tool) is None]
        if missing:
            raise ScenarioSkipped("the Wayland scenarios need sway, wtype, grim and wl-clipboard "
                                  "(scripts/install-deps); missing: " + ", ".join(missing))
        # sway refuses to run as root: as root it runs as nobody, in a runtime folder of its own.
        user = pwd.getpwnam("nobody") if os.getuid() == 0 else None
        self.folder = tempfile.mkdtemp(prefix="taluvex-wayland-")
        config = os.path.join(self.folder, "config")
        with open(config, "w", encoding="utf-8") as text:
            text.write("xwayland disable\n"
                       "output HEADLESS-1 resolution 1920x1200 position 0 0\n"
                       # A desktop that stacks windows: each keeps the size it asks for.
                       "for_window [shell=\".*\"] floating enable\n"
                       # A launch's activation token gives the focus, as a desktop's shell does.
                       "focus_on_window_activation focus\n")
        if user:
            for path in (self.folder, config):
                os.chown(path, user.pw_uid, user.pw_gid)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.folder,
                       "HOME": self.folder, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                       "WLR_LIBINPUT_NO_DEVICES": "1"}
        log = open(os.path.join(self.session.work, "sway.log"), "wb")
        sway = subprocess.Popen(["sway", "-c", config], env=environment, stdout=log, stderr=subprocess.STDOUT,
                                user=user.pw_uid if user else None, group=user.pw_gid if user else None,
                                extra_groups=[] if user else None, cwd=self.folder)
        log.close()
        self.session._processes.append(sway)

        def sockets():
            names = os.listdir(self.folder)
            ipc = [name for name in names if name.startswith("sway-ipc.") and name.endswith(".sock")]
            if sway.poll() is not None:
                raise RuntimeError("sway ended with status %s: see sway.log" % sway.returncode)
            return ("wayland-1" in names and ipc) and os.path.join(self.folder, ipc[0])
        self.ipc = self.session.wait_for(sockets, "the compositor's sockets", 20)
        # The display's socket is in the session's runtime folder, as a desktop session's is: the
        # engine's sandbox lets its processes reach it only there, by the name WAYLAND_DISPLAY
        # gives.
        self.socket = "wayland-1"
        os.link(os.path.join(self.folder, self.socket), os.path.join(self.session.runtime, self.socket))
        # The seat has no keyboard, so no window gets key events, until a keyboard exists: this
        # one, which types nothing, is held for the whole scenario.
        keyboard = subprocess.Popen(["wtype", "-s", "86400000"], env=self.session.environment(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session._processes.append(keyboard)
        self.session.wait_for(lambda: any("keyboard" in entry.get("type", "") for entry in self.swaymsg("get_inputs")),
                              "the seat's keyboard", 10)

    def start_window_manager(self):
        pass

    def variables(self):
        return {"WAYLAND_DISPLAY": self.socket, "SWAYSOCK": self.ipc, "GDK_BACKEND": "wayland"}

    def swaymsg(self, kind, *command):
        result = subprocess.run(["swaymsg", "-r", "-t", kind, *command], env=self.session.environment(),
                                capture_output=True, text=True)
        try:
            return json.loads(result.stdout)
        except ValueError:
            return []

    def views(self):
        """Every window of the tree, tiled or floating."""
        found, pending = [], [self.swaymsg("get_tree")]
        while pending:
            node = pending.pop()
            if not isinstance(node, dict):
                continue
            if node.get("pid"):
                found.append(node)
            pending += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def view(self, window):
        return next((node for node in self.views() if str(node["id"]) == window), None)

    def windows(self, pid):
        return [str(node["id"]) for node in self.views() if node["pid"] == pid and node.get("visible")]

    def geometry(self, window):
        node = self.view(window) or {}
        rectangle, content = node.get("rect", {}), node.get("window_rect", {})
        return {"WINDOW": window, "X": rectangle.get("x", 0) + content.get("x", 0),
                "Y": rectangle.get("y", 0) + content.get("y", 0), "WIDTH": content.get("width", 0),
                "HEIGHT": content.get("height", 0), "FLOATING": node.get("type") == "floating_con"}

    def title(self, window):
        return (self.view(window) or {}).get("name") or ""

    def classes(self, window):
        """The window's application id, by which a desktop finds its desktop entry."""
        return [(self.view(window) or {}).get("app_id") or ""]

    def resize(self, window, width, height):
        self.swaymsg("command", "[con_id=%s] resize set %d %d" % (window, width, height))

    def focused(self):
        return next((str(node["id"]) for node in self.views() if node.get("focused")), "")

    def focus(self, window):
        self.swaymsg("command", "[con_id=%s] focus" % window)
        self.session.wait_for(lambda: self.focused() == window, "the focus on window " + window, 10)

    def key(self, window, keys):
        self.focus(window)
        self.press(keys)

    def press(self, keys):
        arguments = []
        for key in keys:
            *modifiers, name = key.split("+")
            modifiers = [WTYPE_MODIFIERS[modifier.lower()] for modifier in modifiers]
            for modifier in modifiers:
                arguments += ["-M", modifier]
            if "shift" in modifiers and len(name) == 1 and name.isalpha():
                # Shift with a letter gives its capital, as a keyboard's layout does; wtype's
                # keys have one level, and a lower case letter with Shift matches no shortcut.
                arguments.append(name.upper())
            else:
                arguments += ["-k", name]
            for modifier in reversed(modifiers):
                arguments += ["-m", modifier]
        subprocess.run(["wtype", *arguments, "-p", WTYPE_SPARE_KEY], env=self.session.environment(),
                       capture_output=True, check=True, timeout=10)

    def click(self, window, x, y):
        raise ScenarioFailure("the Wayland session has no pointer: this scenario cannot click")

    def follow_link(self, window):
        """The page's link gets the focus first with Tab; Return follows it, as a click does."""
        self.key(window, ["Tab"])
        time.sleep(0.3)
        self.key(window, ["Return"])

    def leave(self, window):
        """The user goes to another program's window: this one loses the focus (sway has no
        minimised state)."""
        other = self.session.other_window()
        self.focus(other)

    def come_back(self, window):
        self.focus(window)

    def screenshot(self, path, window):
        command = ["grim"]
        if window != "root":
            geometry = self.geometry(window)
            command += ["-g", "%d,%d %dx%d" % (geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"])]
        subprocess.run([*command, path], env=self.session.environment(), capture_output=True)

    def set_clipboard(self, data, kind):
        # wl-copy offers it through the compositor's data control, as a clipboard manager
        # does: the copying program needs no focus.
        if data is None:
            subprocess.run(["wl-copy", "--clear"], env=self.session.environment(), capture_output=True, timeout=10)
            time.sleep(0.3)
            return
        owner = subprocess.Popen(["wl-copy", "--foreground", "--type", kind], env=self.session.environment(),
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        self.session._processes.append(owner)
        time.sleep(0.3)

    def close(self):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class Session:
    """One scenario's world: display, window manager, user folders, recorders, test site."""

    def __init__(self, build, certificate, program, work, own_display=False, display="x11"):
        self.build, self.program, self.work = build, program, work
        self.display = Wayland(self) if display == "wayland" else X11(self, own_display)
        self.home = os.path.join(work, "home")
        self.data_home = os.path.join(work, "data")
        self.config_home = os.path.join(work, "config")
        self.cache_home = os.path.join(work, "cache")
        self.downloads = os.path.join(self.home, "Téléchargements")
        self.records = os.path.join(work, "records")
        self.screenshots = os.path.join(work, "screenshots")
        for folder in (self.home, self.data_home, self.config_home, self.cache_home, self.records,
                       self.screenshots):
            os.makedirs(folder, exist_ok=True)
        # The session's runtime folder, private as a desktop session's is.
        self.runtime = tempfile.mkdtemp(prefix="taluvex-run-")
        key = os.path.join(os.path.dirname(certificate), "key.pem")
        self.site = test_site.TestSite(certificate, key, log_path=os.path.join(work, "site.log"))
        self.app = None
        self._processes = []
        self._launcher = None
        self._install_default_programs()
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w", encoding="utf-8") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')

    # --- The desktop around the application

    def _install_default_programs(self):
        """Browser, mail program and folder opener are recorders writing one line per call."""
        applications = os.path.join(self.data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        recorder = os.path.join(self.work, "recorder.sh")
        with open(recorder, "w", encoding="utf-8") as script:
            script.write('#!/bin/sh\nprintf "%s\\n" "$2" >> "' + self.records + '/$1.log"\n')
        os.chmod(recorder, 0o755)
        handlers = {"browser": ["x-scheme-handler/http", "x-scheme-handler/https"],
                    "mail": ["x-scheme-handler/mailto"],
                    "folder": ["inode/directory"],
                    "other": ["x-scheme-handler/ftp", "text/plain"]}
        defaults = []
        for name, types in handlers.items():
            desktop = "recorder-%s.desktop" % name
            with open(os.path.join(applications, desktop), "w", encoding="utf-8") as entry:
                entry.write("[Desktop Entry]\nType=Application\nName=Recorder %s\nExec=%s %s %%u\n"
                            "MimeType=%s;\nNoDisplay=true\n" % (name, recorder, name, ";".join(types)))
            defaults += ["%s=%s" % (mime, desktop) for mime in types]
        content = "[Default Applications]\n" + "\n".join(defaults) + "\n"
        for folder in (self.config_home, applications):
            with open(os.path.join(folder, "mimeapps.list"), "w", encoding="utf-8") as mimeapps:
                mimeapps.write(content)

    def environment(self, changes=None):
        """The session's environment, then `changes` (a variable given as None is left out)."""
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "GDK_BACKEND", "BROWSER", "XDG_CURRENT_DESKTOP"):
            env.pop(name, None)
        env.pop("DISPLAY", None)
        env.update(self.display.variables())
        env.update({
            "HOME": self.home, "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home, "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": self.data_home + ":/usr/local/share:/usr/share",
            "LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "fr_FR.UTF-8",
            "NO_AT_BRIDGE": "1",
            # The displays offer no GPU: the engine draws without its compositor.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        for name, value in (changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start_desktop(self):
        self.site.ensure_certificate()
        self.display.start()
        # Services the bus starts on demand (dconf, which keeps the desktop's settings) live in
        # this session's folders, as a desktop session's startup arranges, not in the user's own.
        environment = self.environment()
        subprocess.run(["dbus-update-activation-environment", *("%s=%s" % (name, environment[name]) for name in (
            "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS",
            *self.display.variables()))], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display.start_window_manager()
        recorder = os.path.join(self.build, "desktop", "tests", "e2e", "file_manager_recorder")
        service = subprocess.Popen([recorder, os.path.join(self.records, "file_manager.log")],
                                   env=self.environment(), stdout=subprocess.DEVNULL)
        self._processes.append(service)
        self._file_manager = service
        time.sleep(0.5)

    def set_desktop_setting(self, schema, key, value):
        """Sets one of the desktop's settings as its settings tool does: in the session's own
        store (dconf, under XDG_CONFIG_HOME, through its service on the session bus). Returns the
        value as another process then reads it, which a store private to the writer would not
        give back."""
        environment = dict(self.environment(), GSETTINGS_BACKEND="dconf")
        subprocess.run(["gsettings", "set", schema, key, value], env=environment, check=True,
                       capture_output=True, timeout=30)
        read = subprocess.run(["gsettings", "get", schema, key], env=environment, check=True,
                              capture_output=True, text=True, timeout=30)
        return read.stdout.strip()

    def stop_file_manager(self):
        """Leaves the session without a file manager service."""
        self._file_manager.terminate()
        self._file_manager.wait(5)

    # --- The application

    def start_app(self, arguments=(), env=None):
        """Starts the program; `env` as environment() takes it."""
        environment = self.environment(env)
        self.app_output = open(os.path.join(self.work, "application.log"), "ab")
        self.app = subprocess.Popen([self.program, *arguments], env=environment, stdout=self.app_output,
                                    stderr=subprocess.STDOUT)
        self._processes.append(self.app)
        return self.app

    def run_app(self, arguments=(), env=None, timeout=30):
        """Runs the program to its end (a second launch, a failed start); returns it finished.
        `env` as environment() takes it."""
        environment = self.environment(env)
        return subprocess.run([self.program, *arguments], env=environment, capture_output=True, timeout=timeout)

    def stop_app(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()

    # --- Waiting and looking

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            if self.app and self.app.poll() is not None:
                raise ScenarioFailure("the application ended (status %s) while waiting for %s"
                                      % (self.app.returncode, what))
            time.sleep(0.1)
        raise ScenarioFailure("timed out waiting for " + what)

    def requests(self, path=None):
        return [entry for entry in self.site.requests.all() if path is None or entry["path"] == path]

    def reports(self):
        return self.site.requests.reports()

    def wait_for_page(self, address, after=0, timeout=30):
        """Waits until a site page at `address` (a full URL) reported itself; returns the report."""
        def seen():
            found = [report for report in self.reports()[after:] if report["adresse"] == address]
            return found[-1] if found else None
        return self.wait_for(seen, "the page " + address, timeout)

    def go(self, address, timeout=30):
        """Sends the window, from the site page it shows, to the site page at `address`."""
        before = len(self.reports())
        self.site.go(address)
        return self.wait_for_page(address, after=before, timeout=timeout)

    def records_of(self, name):
        path = os.path.join(self.records, name + ".log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as log:
            return [line.rstrip("\n") for line in log if line.strip()]

    def file_manager_calls(self):
        return [json.loads(line) for line in self.records_of("file_manager")]

    def settle(self, seconds=1.5):
        """Gives the application time to do what it should not do (open something, navigate)."""
        time.sleep(seconds)

    # --- The window

    def xdotool(self, *arguments):
        """xdotool on the X display (the scenarios that only run there)."""
        return self.display.xdotool(*arguments)

    def window(self, timeout=30):
        return self.wait_for(lambda: (self.windows() or [None])[0], "the application's window", timeout)

    def windows(self):
        return self.display.windows(self.app.pid)

    def window_geometry(self, window):
        return self.display.geometry(window)

    def window_name(self, window):
        return self.display.title(window)

    def window_classes(self, window):
        """The names by which a desktop finds the window's desktop entry (StartupWMClass)."""
        return self.display.classes(window)

    def resize_window(self, window, width, height):
        """Asks the window manager for this size, as the user dragging the window's edge does."""
        self.display.resize(window, width, height)

    def focused_window(self):
        return self.display.focused()

    def click_window(self, window, x=None, y=None):
        """A real click, by default in the middle of the page."""
        geometry = self.window_geometry(window)
        self.display.click(window, geometry["WIDTH"] // 2 if x is None else x,
                           geometry["HEIGHT"] // 2 if y is None else y)

    def follow_link(self, window):
        """The user follows the link that covers the page: a click in its middle, or without a
        pointer, Tab to the link and Return."""
        self.display.follow_link(window)

    def key(self, window, *keys):
        """Keys (xdotool's names: "ctrl+shift+v", "Return") pressed in the window, given the focus."""
        self.display.key(window, keys)

    def press(self, *keys):
        """Keys pressed wherever the focus is (an open menu, a dialog)."""
        self.display.press(keys)

    def leave(self, window):
        """The user leaves the window (it loses the focus)."""
        self.display.leave(window)

    def come_back(self, window):
        self.display.come_back(window)

    def set_clipboard(self, data, kind="text/plain;charset=utf-8"):
        """Owns the desktop clipboard (not the primary selection) with `data`, as a copy in
        another program does; with None, nobody owns it."""
        self.display.set_clipboard(data if data is None or isinstance(data, bytes) else data.encode(), kind)

    def launcher(self):
        """Another program's window (desktop_launcher), which launches programs as a desktop
        launcher does; started once."""
        if self._launcher is None:
            program = os.path.join(self.build, "desktop", "tests", "e2e", "desktop_launcher")
            self._launcher = subprocess.Popen([program], env=self.environment(), stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, text=True)
            self._processes.append(self._launcher)
            check(self._launcher.stdout.readline().strip() == "ready", "the launcher did not start")
        return self._launcher

    def launcher_command(self, command):
        """One command of the launcher; returns its answer's lines."""
        launcher = self.launcher()
        launcher.stdin.write(command + "\n")
        launcher.stdin.flush()
        lines = [launcher.stdout.readline().strip()]
        if command.startswith("launch"):
            lines.append(launcher.stdout.readline().strip())
        check(lines[0] == "ok", "the launcher answered %r to %s" % (lines, command))
        return lines

    def other_window(self):
        """The launcher's window, which takes the focus when it shows."""
        launcher = self.launcher()
        return self.wait_for(lambda: (self.display.windows(launcher.pid) or [None])[0], "the launcher's window", 15)

    def screenshot(self, name, window="root"):
        path = os.path.join(self.screenshots, name + ".png")
        self.display.screenshot(path, window)
        return path

    def pixel(self, path, x, y):
        """The colour of one pixel of a screenshot, as (red, green, blue)."""
        result = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                                capture_output=True, text=True)
        colour = result.stdout.splitlines()[-1].split("#", 1)[1][:6]
        return tuple(int(colour[index:index + 2], 16) for index in (0, 2, 4))

    def close(self):
        self.stop_app()
        self.site.stop()
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.display.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--module", default="scenarios", help="the module holding the scenario")
    parser.add_argument("--display", choices=("x11", "wayland"), default="x11")
    parser.add_argument("--keep", action="store_true", help="keep the scenario's folder")
    parser.add_argument("--own-network", action="store_true",
                        help="run in a network namespace of its own (needs root): its own 127.0.0.1:8443")
    parser.add_argument("--inside-network", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()

    if arguments.own_network and not arguments.inside_network:
        # Everything of the scenario starts inside: the display's and the bus's abstract sockets
        # belong to the namespace they were made in. The display's socket files get a folder of
        # the scenario's own too (a mount namespace): every scenario's display is then :0, which
        # Xvfb would otherwise take from another namespace's display by replacing its socket.
        inside = ('ip link set lo up && mkdir -p /tmp/.X11-unix && '
                  'mount -t tmpfs -o mode=1777 taluvex-x11 /tmp/.X11-unix && exec "$@"')
        os.execvp("unshare", ["unshare", "--net", "--mount", "--", "sh", "-c", inside, "sh",
                              sys.executable, os.path.abspath(__file__), *sys.argv[1:], "--inside-network"])
    if not arguments.inside_bus:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       *sys.argv[1:], "--inside-bus"])

    import importlib

    # Run as a script, this file is __main__: the scenarios' own `import harness` must find it,
    # not load a second copy whose exception classes the handlers below would not recognise.
    sys.modules.setdefault("harness", sys.modules[__name__])
    scenarios = importlib.import_module(arguments.module)
    scenario = getattr(scenarios, "scenario_" + arguments.scenario.replace("-", "_"), None)
    if scenario is None:
        print("no scenario named", arguments.scenario)
        return 2
    program = os.path.join(arguments.build, "desktop", "src", "taluvex-mac")
    work = tempfile.mkdtemp(prefix="taluvex-e2e-%s%s-" % (
        "wayland-" if arguments.display == "wayland" else "", arguments.scenario))
    session = Session(arguments.build, arguments.certificate, program, work, own_display=arguments.inside_network,
                      display=arguments.display)
    status = 0
    try:
        session.start_desktop()
        scenario(session)
        print("PASS", arguments.scenario)
    except ScenarioSkipped as reason:
        status = SKIPPED
        print("SKIP", arguments.scenario + ":", reason)
    except Exception:  # every failure is reported with what the scenario's folder holds
        status = 1
        traceback.print_exc()
        try:
            session.screenshot("failure")
        except Exception:
            pass
        print("site requests:")
        for entry in session.requests():
            print("  ", entry["target"][:300])
        for name in ("browser", "mail", "folder", "other", "file_manager"):
            print(name, "records:", session.records_of(name))
        if arguments.display == "wayland":
            print("windows:", json.dumps([{key: node.get(key) for key in ("id", "pid", "name", "focused", "type",
                                                                          "rect", "window_rect")}
                                          for node in session.display.views()]))
        log = os.path.join(work, "application.log")
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as output:
                print("application output:\n" + output.read()[-4000:])
        print("scenario folder:", work)
        arguments.keep = True
    finally:
        session.close()
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
