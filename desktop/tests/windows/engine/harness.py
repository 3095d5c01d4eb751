"""Windows scenarios: the real Windows program under Wine, its engine the scripted stand-in,
driven from here over the engine's control channel (docs/scripted-engine.md).

A scenario is a function taking a Session; see scenarios.py. Run one with
    python3 harness.py --build build/windows-test --scenario NAME
The default browser and mail program of the prefix are a recorder (session.handed_out()).
"""

import argparse
import importlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
RUN = os.path.join(ROOT, "scripts", "run-windows-test-app")

# Virtual keys.
VK = {"Q": 0x51, "R": 0x52, "V": 0x56, "X": 0x58, "C": 0x43, "A": 0x41, "H": 0x48, "P": 0x50, "F": 0x46, "I": 0x49, "0": 0x30,
      "OEM_PLUS": 0xBB, "OEM_MINUS": 0xBD, "OEM_4": 0xDB, "OEM_6": 0xDD, "ADD": 0x6B, "SUBTRACT": 0x6D,
      "NUMPAD0": 0x60, "F12": 0x7B, "F10": 0x79, "F5": 0x74}


class ScenarioFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def windows_path(path):
    """Wine shows the build machine's root as drive Z:."""
    return "Z:" + path.replace("/", "\\")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Session:
    """One scenario's program, its channel, and the recorder of what it hands to the system."""

    def __init__(self, build, work):
        self.build, self.work = os.path.abspath(build), work
        self.prefix = os.environ.get("WINEPREFIX") or os.path.join(self.build, "wine-prefix")
        self.engine_folder = os.path.join(self.build, "scripted-engine")
        self.record = os.path.join(work, "handed-out.log")
        self.app = None
        self.channel = None
        self._reader = None
        self.log_path = os.path.join(work, "application.log")
        self.all_calls = []
        self._register_recorder()

    # --- The prefix

    def wine_environment(self, extra=None):
        env = dict(os.environ)
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all", "TALUVEX_URL_RECORD": windows_path(self.record),
                    # A French user by default; the locales are the build's own.
                    "LOCPATH": os.path.join(self.build, "desktop", "windows", "locales"),
                    "LANG": "fr_CA.UTF-8", "LC_ALL": "", "LANGUAGE": ""})
        # The tests' clipboard and dialogs need no display: Wine's null driver is the prefix's.
        env.pop("DISPLAY", None)
        env.update(extra or {})
        return env

    def wine(self, *arguments, timeout=60):
        return subprocess.run(["wine", *arguments], env=self.wine_environment(), cwd=self.work,
                              capture_output=True, timeout=timeout)

    def _register(self, commands, name):
        """Sets the open command of https, http and mailto under HKLM: the only place Wine 8
        honours for addresses handed to ShellExecuteExW."""
        lines = ["REGEDIT4", ""]
        for scheme, command in commands.items():
            lines += ["[HKEY_LOCAL_MACHINE\\Software\\Classes\\%s]" % scheme, '"URL Protocol"=""', "",
                      "[HKEY_LOCAL_MACHINE\\Software\\Classes\\%s\\shell\\open\\command]" % scheme,
                      '@="%s"' % command.replace("\\", "\\\\").replace('"', '\\"'), ""]
        registry = os.path.join(self.work, name + ".reg")
        with open(registry, "w", encoding="ascii") as out:
            out.write("\r\n".join(lines))
        # Seen to fail once, saying nothing, with the prefix busy with other tests: the import
        # sets the same values each time, so it is tried again.
        for attempt in range(3):
            result = self.wine("reg", "import", windows_path(registry))
            if result.returncode == 0:
                return
            time.sleep(1 + attempt)
        raise RuntimeError("the registry could not be changed (status %d): %r %r"
                           % (result.returncode, result.stdout[-500:], result.stderr[-500:]))

    def _register_recorder(self):
        recorder = windows_path(os.path.join(self.engine_folder, "url_recorder.exe"))
        self._register({scheme: '"%s" %s "%%1"' % (recorder, kind)
                        for scheme, kind in (("https", "browser"), ("http", "browser"), ("mailto", "mail"))},
                       "recorder")

    def restore_default_programs(self):
        """Wine's own browser program again, as the prefix had it."""
        self._register({scheme: '"C:\\windows\\system32\\winebrowser.exe" "%1"'
                        for scheme in ("https", "http", "mailto")}, "winebrowser")

    def handed_out(self):
        """[(kind, address)] in the order the recorder wrote them."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as log:
            return [tuple(line.rstrip("\n").split(" ", 1)) for line in log if line.strip()]

    # --- The program

    def start(self, arguments=(), env=None, connect=True):
        port = free_port()
        extra = {"TALUVEX_TEST_ENGINE_PORT": str(port)}
        extra.update(env or {})
        self._output = open(self.log_path, "ab")
        self.app = subprocess.Popen([RUN, self.build, *arguments], env=self.wine_environment(extra),
                                    stdout=self._output, stderr=subprocess.STDOUT, cwd=self.work)
        self.port = port
        if connect:
            self.connect()
        return self.app

    def connect(self, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.app.poll() is not None:
                raise ScenarioFailure("the program ended (status %s) before its engine listened" % self.app.returncode)
            try:
                self.channel = socket.create_connection(("127.0.0.1", self.port), timeout=150)
                self._reader = self.channel.makefile("r", encoding="utf-8")
                return
            except OSError:
                time.sleep(0.2)
        raise ScenarioFailure("the engine's channel never opened")

    def ask(self, cmd, **fields):
        """One command, its answer. An answer naming an error fails the scenario."""
        answer = self.ask_raw(cmd, **fields)
        check("error" not in answer, "%s: %s" % (cmd, answer.get("error")))
        return answer

    def ask_last(self, cmd, **fields):
        """A command that may end the program: its answer can be lost with the process, so it is
        not waited for; nothing may be asked after it."""
        self.channel.sendall((json.dumps(dict(fields, cmd=cmd)) + "\n").encode("utf-8"))

    def ask_raw(self, cmd, **fields):
        command = dict(fields, cmd=cmd)
        self.channel.sendall((json.dumps(command) + "\n").encode("utf-8"))
        line = self._reader.readline()
        if not line:
            raise ScenarioFailure("the channel closed during %s (program status %s)" % (cmd, self.app.poll()))
        return json.loads(line)

    def calls(self):
        """The calls made since the last look; all of them stay in all_calls."""
        new = self.ask("calls")["calls"]
        self.all_calls.extend(new)
        return new

    def calls_named(self, name):
        self.calls()
        return [call.get("arg") for call in self.all_calls if call["name"] == name]

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            if self.app and self.app.poll() is not None:
                raise ScenarioFailure("the program ended (status %s) while waiting for %s" % (self.app.returncode, what))
            time.sleep(0.1)
        raise ScenarioFailure("timed out waiting for " + what)

    def wait_for_call(self, name, predicate=lambda arg: True, after=0, what=None, timeout=30):
        """Waits for a call `name` among the calls from index `after` on; returns its argument."""
        def found():
            self.calls()
            for call in self.all_calls[after:]:
                if call["name"] == name and predicate(call.get("arg")):
                    return call
            return None
        return self.wait_for(found, what or "a call " + name, timeout).get("arg")

    def mark(self):
        """The position after every call made so far."""
        self.calls()
        return len(self.all_calls)

    def settle(self, seconds=1.0):
        """Gives the program time to do what it should not do."""
        time.sleep(seconds)

    def key(self, vk, *mods, repeat=False):
        return self.ask("key", vk=vk, mods=list(mods), repeat=repeat)["handled"]

    def navigate(self, uri, user=False, redirect=False, complete=True):
        return self.ask("navigate", uri=uri, user=user, redirect=redirect, complete=complete)["cancel"]

    def wait_ended(self, timeout=30):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise ScenarioFailure("the program did not end")

    def run_second(self, arguments=(), env=None, timeout=60):
        """Another launch of the program, run to its end; returns its exit status."""
        return subprocess.run([RUN, self.build, *arguments], env=self.wine_environment(env),
                              stdout=self._output, stderr=subprocess.STDOUT, timeout=timeout, cwd=self.work).returncode

    def stop(self):
        if self.channel:
            self.channel.close()
            self.channel = None
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()

    def output(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--module", default="scenarios")
    parser.add_argument("--keep", action="store_true", help="keep the scenario's folder")
    arguments = parser.parse_args()

    sys.path.insert(0, HERE)
    # Run as a script, this file is __main__: the scenarios' own `import harness` must find it.
    sys.modules.setdefault("harness", sys.modules[__name__])
    scenarios = importlib.import_module(arguments.module)
    scenario = getattr(scenarios, "scenario_" + arguments.scenario.replace("-", "_"), None)
    if scenario is None:
        print("no scenario named", arguments.scenario)
        return 2
    work = tempfile.mkdtemp(prefix="taluvex-windows-%s-" % arguments.scenario)
    status = 0
    session = None
    try:
        session = Session(arguments.build, work)
        scenario(session)
        print("PASS", arguments.scenario)
    except Exception:
        status = 1
        traceback.print_exc()
        if session:
            try:
                if session.channel:
                    session.calls()
            except Exception:
                pass
            print("engine calls:")
            for call in session.all_calls[-80:]:
                print("  ", json.dumps(call, ensure_ascii=False)[:300])
            print("handed out:", session.handed_out())
            print("program output:\n" + session.output()[-4000:])
        print("scenario folder:", work)
        arguments.keep = True
    finally:
        if session:
            session.stop()
            try:
                session.restore_default_programs()
            except Exception as error:  # the scenario's outcome stands
                print("the prefix's default programs could not be restored:", error)
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
