"""End-to-end scenarios of the update check: the test site serves the feed and packages signed
now with the test build's own update key (made when the build is configured), or with another key.

Each function scenario_NAME(session) is one CTest test, e2e.NAME (see CMakeLists.txt).
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse

import connect_proxy
from harness import ScenarioSkipped, check, shares
from scenarios import through_welcome
import test_site

SITE = "https://localhost:8443"
FEED = "/telechargements/mises-a-jour.json"
PACKAGE = "/paquets/taluvex-0.4.0.deb"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
TEST_KEY = os.environ.get("TALUVEX_TEST_UPDATE_KEY", "")
# The test build's Debian package name (CMakePresets.json): an update must carry it, and it
# clashes with nothing installed.
THROWAWAY = "taluvex-essai-mise-a-jour"
TITLE_FR = "Mise à jour de Taluvex"
TITLE_EN = "Taluvex update"
# Where the site really is when only a proxy reaches it: localhost:8443 then leads nowhere.
HIDDEN_SITE = "127.0.0.2"


class UpdateHandler(test_site.Handler):
    """The test site, with fixed answers for the feed and the packages."""

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        answer = self.server.update_answers.get(parts.path)
        if answer is None:
            return super().do_GET()
        self.server.requests.add({
            "time": time.monotonic(), "method": self.command, "path": parts.path, "query": {},
            "target": self.path, "accept_language": self.headers.get("Accept-Language", ""),
            "user_agent": self.headers.get("User-Agent", ""), "accept": self.headers.get("Accept", ""),
            "peer": self.client_address[1],
        })
        if callable(answer):
            return answer(self)
        status, body, content_type = answer
        return self.send(status, body, content_type)


def trickled(content, seconds):
    """An answer that sends the package's headers at once, then its bytes over `seconds`."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(content)))
        handler.end_headers()
        pieces = 50
        step = max(1, len(content) // pieces)
        try:
            for start in range(0, len(content), step):
                handler.wfile.write(content[start:start + step])
                handler.wfile.flush()
                time.sleep(seconds / pieces)
        except OSError:  # the application went away meanwhile
            pass
    return answer


def serve_updates(session, host="127.0.0.1"):
    """Starts the site; returns the table of fixed answers (path: (status, body, type))."""
    session.site.start(host=host)
    answers = {}
    session.site._server.update_answers = answers
    session.site._server.RequestHandlerClass = UpdateHandler
    return answers


def feed(version, url=SITE + PACKAGE, signature="c2lnbmF0dXJl"):
    document = {"version": version, "notes": "Essai", "pub_date": "2026-03-01T10:00:00Z",
                "platforms": {"linux-x86_64-deb": {"url": url, "signature": signature},
                              "windows-x86_64-nsis": {"url": SITE + "/paquets/taluvex.exe", "signature": "eA=="}}}
    return (200, json.dumps(document).encode(), "application/json")


def sign(path, key=TEST_KEY, version="0.4.0"):
    """The feed's signature text for the file at `path`: Base64 of its minisign signature."""
    comment = "timestamp:1767225600\tfile:" + os.path.basename(path)
    if version is not None:
        comment += "\tversion:" + version
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as signature:
        return base64.b64encode(signature.read()).decode()


def throwaway_package(session, name=THROWAWAY, version="0.4.0", architecture="all", scripts=None,
                      depends=None):
    """A small Debian package that installs one file, built now; `scripts` maps a maintainer
    script's name to its text; `depends`, its Depends field."""
    root = os.path.join(session.work, "paquet-%s-%s-%s" % (name, version, architecture))
    os.makedirs(os.path.join(root, "DEBIAN"), exist_ok=True)
    os.makedirs(os.path.join(root, "usr", "share", name), exist_ok=True)
    with open(os.path.join(root, "DEBIAN", "control"), "w", encoding="utf-8") as control:
        control.write("Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Essai <essai@taluvex.invalid>\n"
                      "Description: throwaway package of the update scenarios\n" % (name, version, architecture))
        if depends:
            control.write("Depends: %s\n" % depends)
    for script, text in (scripts or {}).items():
        path = os.path.join(root, "DEBIAN", script)
        with open(path, "w", encoding="utf-8") as output:
            output.write(text)
        os.chmod(path, 0o755)
    with open(os.path.join(root, "usr", "share", name, "marqueur"), "w", encoding="utf-8") as marker:
        marker.write("installé\n")
    path = os.path.join(session.work, "%s_%s_%s.deb" % (name, version, architecture))
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "rb") as package:
        return path, package.read()


def installed(name=THROWAWAY):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip() == "install ok installed"


def feed_requests(session):
    return len(session.requests(FEED))


def dialogs(session, title):
    """The application's visible windows with exactly this title."""
    found = session.xdotool("search", "--all", "--onlyvisible", "--pid", str(session.app.pid), "--name",
                            "^" + title + "$")
    return [line for line in found.split() if line]


def wait_for_dialog(session, title, timeout=30):
    return session.wait_for(lambda: (dialogs(session, title) or [None])[0], "the dialog " + title, timeout)


def app_environment(session):
    """A temporary folder of the scenario's own, to see what the updater writes there."""
    temporary = os.path.join(session.work, "tmp")
    os.makedirs(temporary, exist_ok=True)
    return temporary, {"TMPDIR": temporary}


def updater_folders(temporary):
    return [name for name in os.listdir(temporary) if name.startswith("Taluvex-")]


def launch_and_check_feed(session, env=None):
    before = feed_requests(session)
    session.start_app(env=env)
    session.window()
    session.wait_for(lambda: feed_requests(session) > before, "the feed request")


def scenario_update_no_dialog_without_newer_version(session):
    """204, the same version, an older one, a broken feed or a site that is down: no dialog."""
    answers = serve_updates(session)
    for answer in ((204, b"", "application/json"), feed("0.3.3"), feed("0.3.2"), feed("v0.3.3"),
                   (200, b"<html>pas du json</html>", "text/html"), (404, b"absent", "text/plain")):
        answers[FEED] = answer
        launch_and_check_feed(session)
        session.settle(2.5)
        check(not dialogs(session, TITLE_FR) and not dialogs(session, TITLE_EN),
              "a dialog for %r" % (answer[:2],))
        check(session.app.poll() is None, "the application ended")
        session.stop_app()
    check(all(entry["accept"] == "application/json" for entry in session.requests(FEED)), "feed Accept header")
    check(all(entry["user_agent"] == "taluvex-mise-a-jour/0.3.3" for entry in session.requests(FEED)),
          "feed User-Agent")

    session.site.stop()
    session.start_app()
    session.window()
    session.settle(5)
    check(not dialogs(session, TITLE_FR), "a dialog with the site down")
    check(session.app.poll() is None, "the application ended")


def scenario_update_dialog_in_french_then_later(session):
    """A feed announcing v0.4.0 asks in French with 0.4.0; "Plus tard" ends it without a download;
    the next launch asks again, and closing the dialog ends it too."""
    answers = serve_updates(session)
    answers[FEED] = feed("v0.4.0")
    session.start_app()
    main_window = session.window()
    dialog = wait_for_dialog(session, TITLE_FR)
    session.settle(1)
    session.screenshot("dialogue-francais")
    session.xdotool("windowactivate", "--sync", dialog)
    # Escape would close; "Plus tard" is the button left of the focused default: Left, then Return.
    session.xdotool("key", "--clearmodifiers", "Left", "Return")
    session.wait_for(lambda: not dialogs(session, TITLE_FR), "the dialog to close")
    session.settle(2)
    check(session.requests(PACKAGE) == [], "the package was downloaded after Plus tard")
    check(session.app.poll() is None, "the application ended after Plus tard")
    check(main_window in session.windows(), "the main window went away")
    session.stop_app()

    session.start_app()
    dialog = wait_for_dialog(session, TITLE_FR)
    # The window manager's close (openbox's Alt+F4), as the title bar's button asks it: the
    # client is told and closes its own window. xdotool's windowclose would destroy the window
    # under the toolkit, which then dies of the X error of its next request on it.
    session.xdotool("windowactivate", "--sync", dialog)
    session.xdotool("key", "--clearmodifiers", "alt+F4")
    session.wait_for(lambda: not dialogs(session, TITLE_FR), "the dialog to close")
    session.settle(2)
    check(session.requests(PACKAGE) == [], "the package was downloaded after closing the dialog")
    check(session.app.poll() is None, "the application ended after closing the dialog")


def scenario_update_dialog_in_english(session):
    """Another first language than French asks in English."""
    answers = serve_updates(session)
    answers[FEED] = feed("0.4.0")
    session.start_app(env={"LANGUAGE": "en_US", "LANG": "en_US.UTF-8"})
    session.window()
    wait_for_dialog(session, TITLE_EN)
    session.settle(1)
    session.screenshot("dialogue-anglais")
    check(not dialogs(session, TITLE_FR), "a French dialog too")


@shares("dpkg")
def scenario_update_bad_package_never_written_or_installed(session):
    """Accepted, a package signed with another key, changed after signing or signed for another
    version is downloaded, then dropped: nothing written, nothing installed, nothing said."""
    answers = serve_updates(session)
    path, content = throwaway_package(session)
    other_key = os.path.join(session.work, "autre.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(session.work, "autre.pub"), "-s", other_key],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other_name, other_name_content = throwaway_package(session, name="taluvex-essai-autre")
    elsewhere, elsewhere_content = throwaway_package(session, architecture="arm64" if os.uname().machine == "x86_64"
                                                     else "amd64")
    older, older_content = throwaway_package(session, version="0.3.2")
    cases = {
        "another key": (content, sign(path, key=other_key)),
        "changed package": (content + b"\n", sign(path)),
        "another version": (content, sign(path, version="0.4.1")),
        # Well signed, but not this program's update.
        "another package": (other_name_content, sign(other_name)),
        "another processor": (elsewhere_content, sign(elsewhere)),
        "an older package signed without a version": (older_content, sign(older, version=None)),
    }
    temporary, env = app_environment(session)
    for name, (served, signature) in cases.items():
        answers[FEED] = feed("0.4.0", signature=signature)
        answers[PACKAGE] = (200, served, "application/octet-stream")
        before = len(session.requests(PACKAGE))
        session.start_app(env=env)
        dialog = wait_for_dialog(session, TITLE_FR)
        session.xdotool("windowactivate", "--sync", dialog)
        session.xdotool("key", "--clearmodifiers", "Return")
        session.wait_for(lambda: len(session.requests(PACKAGE)) > before, "the package download (%s)" % name)
        session.settle(2)
        check(session.requests(PACKAGE)[-1]["accept"] == "application/octet-stream", "package Accept header")
        check(session.app.poll() is None, "the application ended (%s)" % name)
        check(updater_folders(temporary) == [], "written (%s): %r" % (name, updater_folders(temporary)))
        check(not installed(), "installed (%s)" % name)
        check(not dialogs(session, TITLE_FR), "a dialog stayed (%s)" % name)
        session.stop_app()


def restarted_application(session, old_pid):
    """The program started again (another process of the same executable), if there is one."""
    program = os.path.realpath(session.program)
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == old_pid:
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != program:
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if ("HOME=" + session.home).encode() not in environ.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                return int(entry), [part.decode() for part in cmdline.read().split(b"\0") if part]
        except OSError:
            continue
    return None


def running_program(session):
    """A maintainer script that records which processes run the application's program for this
    scenario's user while dpkg runs it, leaving out its own ancestors (the helper waiting for
    the installation). Other scenarios' applications, running meanwhile, have homes of their own."""
    record = os.path.join(session.work, "pendant-dpkg")
    program = os.path.realpath(session.program)
    script = """#!/bin/sh
ancestors=" "
p=$$
while [ "$p" -gt 1 ]; do ancestors="$ancestors$p "; p=$(awk '/^PPid:/ {print $2}' /proc/$p/status); done
for d in /proc/[0-9]*; do
  pid=${d#/proc/}
  case "$ancestors" in *" $pid "*) continue ;; esac
  [ "$(readlink "$d/exe" 2>/dev/null)" = "%s" ] || continue
  tr '\\0' '\\n' < "$d/environ" 2>/dev/null | grep -qxF "HOME=%s" && echo "$pid"
done > "%s"
exit 0
""" % (program, session.home, record)
    return script, record


def privileged_step_running(session):
    helper = os.path.realpath(os.path.join(os.path.dirname(session.program), "..", "lib", THROWAWAY,
                                           "taluvex-update-helper"))
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.path.realpath("/proc/%s/exe" % entry) == helper:
                return True
        except OSError:
            continue
    return False


def root_copies():
    return [name for name in os.listdir("/var/cache") if name.startswith(THROWAWAY + "-update-")]


def dialogs_of(session, pid, title):
    found = session.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^" + title + "$")
    return [line for line in found.split() if line]


def release_bundle(session, package):
    """The feed and the package's address as scripts/release-bundle makes them for `package`,
    signed with the test build's update key; a stand-in NSIS installer completes the platforms."""
    installer = os.path.join(session.work, "taluvex-mac_0.4.0_x64.exe")
    with open(installer, "wb") as output:
        output.write(b"MZ" + b"\0" * 200)
    bundle = os.path.join(session.work, "release-bundle")
    subprocess.run([os.path.join(ROOT, "scripts", "release-bundle"), "--key", TEST_KEY,
                    "--base-url", SITE + "/paquets/0.4.0", "--version", "0.4.0", "--package-name", THROWAWAY,
                    "--output", bundle, package, installer], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(bundle, "mises-a-jour.json"), "rb") as document:
        feed_body = document.read()
    with open(os.path.join(bundle, os.path.basename(package)), "rb") as published:
        content = published.read()
    address = json.loads(feed_body)["platforms"]["linux-x86_64-deb"]["url"]
    check(address.startswith(SITE + "/"), "the bundle's package is at %r" % address)
    return (200, feed_body, "application/json"), urllib.parse.urlsplit(address).path, content


def accept_and_see_restart(session, scripts, expect_installed, depends=None, from_bundle=False):
    """Serves a throwaway package with these maintainer scripts, accepts it, and checks: the
    application ends, dpkg runs only once it has, the package is (or is not) installed, every
    copy of the package is removed, and the application starts again with its arguments and the
    outcome; when the package was not installed, it tells the user in a message titled as the
    question. With `from_bundle`, the feed and the signature are the publisher's tool's."""
    if os.geteuid() != 0:
        raise ScenarioSkipped("installing a package needs root here (pkexec needs a desktop agent)")
    if installed() or os.path.exists("/var/lib/dpkg/info/%s.list" % THROWAWAY):
        subprocess.run(["dpkg", "--purge", THROWAWAY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    answers = serve_updates(session)
    recorder, record = running_program(session)
    path, content = throwaway_package(session, scripts=dict(scripts, preinst=recorder), depends=depends)
    if from_bundle:
        answers[FEED], package, content = release_bundle(session, path)
    else:
        answers[FEED], package = feed("0.4.0", signature=sign(path)), PACKAGE
    answers[package] = (200, content, "application/octet-stream")
    temporary, env = app_environment(session)
    restarted = None
    try:
        app = session.start_app(arguments=["taluvex://retour/essai"], env=env)
        dialog = wait_for_dialog(session, TITLE_FR)
        session.xdotool("windowactivate", "--sync", dialog)
        session.xdotool("key", "--clearmodifiers", "Return")
        session.wait_for(lambda: session.requests(package), "the package download")
        # The started-again application finds no newer version.
        answers[FEED] = (204, b"", "application/json")
        deadline = time.monotonic() + 30
        while app.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check(app.returncode == 0, "the application did not end with status 0: %r" % app.returncode)
        if depends is None:
            deadline = time.monotonic() + 60
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(os.path.exists(record), "dpkg did not run the package's scripts")
        # The helper waiting for the installation is a copy of the application (its program,
        # its arguments) until the privileged step has ended and it starts the application
        # again with the outcome. When the package cannot be installed nothing above waited for
        # the step, which may not even have started yet: the new program is the copy with an
        # outcome, and only then has the step surely ended.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            restarted = restarted_application(session, app.pid)
            if restarted and any(part.startswith("--issue-de-la-mise-a-jour=") for part in restarted[1]):
                break
            time.sleep(0.2)
        check(not privileged_step_running(session), "the privileged step did not end")
        check(restarted is not None, "the application was not started again")
        outcome = restarted[1][2:]
        check(restarted[1][1:2] == ["taluvex://retour/essai"] and len(outcome) == 1 and
              outcome[0].startswith("--issue-de-la-mise-a-jour=") and
              (outcome[0] == "--issue-de-la-mise-a-jour=0") == expect_installed,
              "started again with %r" % restarted[1])
        if os.path.exists(record):
            with open(record, encoding="utf-8") as running:
                check(running.read().split() == [], "the application still ran when dpkg started")
        check(installed() == expect_installed, "installed: %r" % installed())
        if expect_installed:
            check(os.path.exists("/usr/share/%s/marqueur" % THROWAWAY), "the package's file is missing")
        check(updater_folders(temporary) == [], "the private folder stayed: %r" % updater_folders(temporary))
        check(root_copies() == [], "the root-only copy stayed: %r" % root_copies())

        def window_of_restarted():
            found = session.xdotool("search", "--onlyvisible", "--pid", str(restarted[0]))
            return [line for line in found.split() if line]
        deadline = time.monotonic() + 30
        while not window_of_restarted() and time.monotonic() < deadline:
            time.sleep(0.2)
        check(window_of_restarted(), "the started-again application shows no window")
        if expect_installed:
            session.settle(3)
            check(dialogs_of(session, restarted[0], TITLE_FR) == [], "a message after a good installation")
        else:
            # The session's own application ended for the update: wait on the restarted one.
            deadline = time.monotonic() + 30
            while not dialogs_of(session, restarted[0], TITLE_FR) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(dialogs_of(session, restarted[0], TITLE_FR), "no message of the failure")
        session.screenshot("apres-redemarrage")
    finally:
        if restarted is not None:
            try:
                os.kill(restarted[0], 15)
            except OSError:
                pass
        subprocess.run(["dpkg", "--purge", THROWAWAY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(temporary, ignore_errors=True)
    check(not installed(), "the throwaway package could not be removed")


@shares("dpkg")
def scenario_update_accepted_installs_and_restarts(session):
    """A good package, accepted, is installed by the privileged step once the application has
    ended, and the application starts again with its arguments. Needs root (CI): the package is
    the test build's own throwaway one, removed afterwards."""
    accept_and_see_restart(session, {}, expect_installed=True)


@shares("dpkg")
def scenario_update_from_release_bundle_installs_and_restarts(session):
    """The same, with the feed and signature made by the publisher's tool (make release-bundle):
    what it publishes is what the application accepts and installs."""
    accept_and_see_restart(session, {}, expect_installed=True, from_bundle=True)


@shares("dpkg")
def scenario_update_failed_install_restarts(session):
    """A package whose configuration fails leaves it uninstalled, and the application running
    again all the same. Needs root, like the scenario above."""
    accept_and_see_restart(session, {"postinst": "#!/bin/sh\nexit 1\n"}, expect_installed=False)


@shares("dpkg")
def scenario_update_missing_dependency_changes_nothing(session):
    """A package whose new dependency cannot be installed is not left unpacked: nothing changes,
    and the application running again tells the user the update was not installed."""
    accept_and_see_restart(session, {}, expect_installed=False, depends="taluvex-paquet-inexistant")
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", THROWAWAY], capture_output=True, text=True)
    check("unpacked" not in status.stdout and "half" not in status.stdout, "left as %r" % status.stdout)


@shares("dpkg")
def scenario_update_quit_while_asking_or_downloading(session):
    """Ending the application (as Quit does) while the question is shown, and while an accepted
    package is still coming in: it ends at once with status 0, the question with it, and
    nothing is written, installed or started again."""
    answers = serve_updates(session)
    path, content = throwaway_package(session)
    answers[FEED] = feed("0.4.0", signature=sign(path))
    answers[PACKAGE] = trickled(content, 60)
    temporary, env = app_environment(session)

    session.start_app(env=env)
    wait_for_dialog(session, TITLE_FR)
    started = time.monotonic()
    session.app.send_signal(signal.SIGTERM)
    status = session.app.wait(15)
    print("ended %.2f s after the signal, the question shown" % (time.monotonic() - started))
    check(status == 0, "ended with %s while asking" % status)

    session.start_app(env=env)
    dialog = wait_for_dialog(session, TITLE_FR)
    session.xdotool("windowactivate", "--sync", dialog)
    session.xdotool("key", "--clearmodifiers", "Return")
    session.wait_for(lambda: session.requests(PACKAGE), "the package download")
    session.settle(2)
    started = time.monotonic()
    session.app.send_signal(signal.SIGTERM)
    status = session.app.wait(15)
    print("ended %.2f s after the signal, the package coming in" % (time.monotonic() - started))
    check(status == 0, "ended with %s while downloading" % status)
    session.settle(2)
    check(updater_folders(temporary) == [], "written: %r" % updater_folders(temporary))
    check(not installed(), "installed")
    check(restarted_application(session, session.app.pid) is None, "started again")


def scenario_update_through_the_desktop_proxy(session):
    """A proxy set in the desktop's settings (GNOME's, manual) and the site reachable only through
    it: the start page's probe and the update feed both go through the proxy, as the engine's
    requests do, and the update question appears."""
    answers = serve_updates(session, host=HIDDEN_SITE)
    # No update at the first launch: passing the welcome page presses Return, which would accept it.
    answers[FEED] = (204, b"", "application/json")
    try:
        socket.create_connection(("localhost", 8443), timeout=5).close()
        reached_directly = True
    except OSError:
        reached_directly = False
    check(not reached_directly, "the site is reachable without the proxy")
    proxy = connect_proxy.ConnectProxy({"localhost:8443": (HIDDEN_SITE, 8443)},
                                       log_path=os.path.join(session.work, "proxy.log")).start()
    try:
        port = str(proxy.port)
        for schema, key, value in (("org.gnome.system.proxy.https", "host", "'127.0.0.1'"),
                                   ("org.gnome.system.proxy.https", "port", port),
                                   ("org.gnome.system.proxy", "ignore-hosts", "@as []"),
                                   ("org.gnome.system.proxy", "mode", "'manual'")):
            stored = session.set_desktop_setting(schema, key, value)
            check(stored == value, "%s %s reads back as %r" % (schema, key, stored))
        check(os.path.exists(os.path.join(session.config_home, "dconf", "user")),
              "the settings are not in the session's own dconf store")
        # As in a GNOME session, where GLib's proxy resolver reads those settings.
        env = {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "dconf"}
        through_welcome(session, env=env)
        session.stop_app()

        answers[FEED] = feed("0.4.0")
        probes, feeds = len(session.requests("/icon.svg")), feed_requests(session)
        session.start_app(env=env)
        session.window()
        session.wait_for(lambda: len(session.requests("/icon.svg")) > probes, "the start page's probe")
        session.wait_for(lambda: feed_requests(session) > feeds, "the feed request")
        wait_for_dialog(session, TITLE_FR)
        session.screenshot("question-par-le-mandataire")

        tunnels = proxy.tunnels()
        print("tunnels through the proxy: %d, to %s" % (len(tunnels), sorted({t["target"] for t in tunnels})))
        check(tunnels and all(t["target"] == "localhost:8443" and t["upstream_port"] for t in tunnels),
              "the proxy was asked for %r" % tunnels)
        through = {t["upstream_port"] for t in tunnels}
        for path in ("/icon.svg", FEED):
            strays = [entry["peer"] for entry in session.requests(path) if entry["peer"] not in through]
            check(strays == [], "%s came from %r, not through the proxy" % (path, strays))
    finally:
        proxy.stop()
