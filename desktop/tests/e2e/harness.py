"""End-to-end harness: the real application under Xvfb and openbox, on a private session bus,
against the local HTTPS test site, with the desktop's default programs replaced by recorders.

A scenario is a function taking a Session; see scenarios.py. Run one with
    python3 harness.py --build BUILD --scenario NAME
The harness re-runs itself inside dbus-run-session, so each scenario has a bus of its own.
"""

import argparse
import json
import os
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


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


class Session:
    """One scenario's world: display, window manager, user folders, recorders, test site."""

    def __init__(self, build, certificate, program, work, own_display=False):
        self.build, self.program, self.work = build, program, work
        # In a namespace of its own the display's sockets are the scenario's alone: no lock file
        # to share with the machine's other displays.
        self._own_display = own_display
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
        self._display = None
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

    def environment(self):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "GDK_BACKEND", "BROWSER", "XDG_CURRENT_DESKTOP"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self._display or "", "HOME": self.home, "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home, "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": self.data_home + ":/usr/local/share:/usr/share",
            "LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "fr_FR.UTF-8",
            "NO_AT_BRIDGE": "1",
            # Xvfb offers no GPU: the engine draws without its compositor, as on a bare X server.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        return env

    def start_desktop(self):
        self.site.ensure_certificate()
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
        self._display = ":" + number.decode().strip()
        self._processes.append(xvfb)
        # Services the bus starts on demand (dconf, which keeps the desktop's settings) live in
        # this session's folders, as a desktop session's startup arranges, not in the user's own.
        environment = self.environment()
        subprocess.run(["dbus-update-activation-environment", *("%s=%s" % (name, environment[name]) for name in (
            "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS",
            "DISPLAY"))], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(manager)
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
        """Starts the program; a variable given as None is left out."""
        environment = self.environment()
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.app_output = open(os.path.join(self.work, "application.log"), "ab")
        self.app = subprocess.Popen([self.program, *arguments], env=environment, stdout=self.app_output,
                                    stderr=subprocess.STDOUT)
        self._processes.append(self.app)
        return self.app

    def run_app(self, arguments=(), env=None, timeout=30):
        """Runs the program to its end (a second launch, a failed start); returns it finished.
        A variable given as None is left out."""
        environment = self.environment()
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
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
        result = subprocess.run(["xdotool", *arguments], env=self.environment(), capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def window(self, timeout=30):
        def found():
            ids = [line for line in self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid)).split()
                   if line]
            return ids[0] if ids else None
        return self.wait_for(found, "the application's window", timeout)

    def windows(self):
        return [line for line in self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid)).split()
                if line]

    def window_geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            name, _, value = line.partition("=")
            values[name] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def window_name(self, window):
        return self.xdotool("getwindowname", window)

    def click_window(self, window, x=None, y=None):
        """A real click, by default in the middle of the page."""
        geometry = self.window_geometry(window)
        x = geometry["WIDTH"] // 2 if x is None else x
        y = geometry["HEIGHT"] // 2 if y is None else y
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "1")

    def key(self, window, *keys):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def screenshot(self, name, window="root"):
        path = os.path.join(self.screenshots, name + ".png")
        subprocess.run(["import", "-window", window, path], env=self.environment(), capture_output=True)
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
        shutil.rmtree(self.runtime, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--module", default="scenarios", help="the module holding the scenario")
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
    work = tempfile.mkdtemp(prefix="taluvex-e2e-%s-" % arguments.scenario)
    session = Session(arguments.build, arguments.certificate, program, work, own_display=arguments.inside_network)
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
