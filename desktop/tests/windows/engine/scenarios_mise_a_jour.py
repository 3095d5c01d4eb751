"""Windows scenarios of the update question: the program's own update check, against a feed
served on this machine under the site's own name.

Each runs in private network and mount namespaces (CTest starts the harness in them, with a
/tmp of their own, so that the scenario's Wine server, which owns the program's sockets, is
started there too): the site's name is given 127.0.0.1, a certificate authority made for the
scenario is added to the system's bundle that Wine trusts, and the update tests' HTTPS server
answers on port 443. What the feed offers is signed here with minisign, with the build's own test
key (the program trusts its public half); the installer is the hand-off probe, which records what
it finds of the program when it starts.
"""

import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import time

from harness import VK, check, windows_path
from scenarios import dialogs, started

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "mise_a_jour", "serveur_https.py")
HOST = "taluvex.com"
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# The user is French (the harness's default locale).
QUESTION = "Mise \u00e0 jour de Taluvex"
UPDATE = "Mettre \u00e0 jour"
VERSION = "9.0.0"
FEED = "/telechargements/mises-a-jour.json"
PACKAGE = "/telechargements/paquet"
DOWNLOADED = [(FEED, "application/json"), (PACKAGE, "application/octet-stream")]
# The secret half of the build's test key, and the program the feed offers as the installer.
TEST_KEY = os.environ.get("TALUVEX_TEST_UPDATE_KEY", "")
PROBE = os.environ.get("TALUVEX_HANDOFF_PROBE", "")
# The program's single-instance guard and main window, as the probe looks for them.
IDENTIFIER = "com.taluvex.desktop"
TITLE = "Taluvex"


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True)


def serve_update_feed(session):
    """The site's name on this machine, trusted, its feed offering a newer version (with a
    signature of nothing, until offer() gives it a package)."""
    check(os.environ.get("TALUVEX_PRIVATE_NAMESPACES") == "1",
          "outside private namespaces: the system's names and certificates are not for a test to change")
    folder = os.path.join(session.work, "site")
    os.makedirs(folder)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Taluvex test authority", "-keyout", "authority.key", "-out", "authority.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + HOST,
            "-keyout", "site.key", "-out", "site.csr", cwd=folder)
    with open(os.path.join(folder, "site.ext"), "w", encoding="ascii") as extensions:
        extensions.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % HOST)
    openssl("x509", "-req", "-in", "site.csr", "-CA", "authority.pem", "-CAkey", "authority.key",
            "-CAcreateserial", "-days", "2", "-extfile", "site.ext", "-out", "site.pem", cwd=folder)
    with open(os.path.join(folder, "bundle.crt"), "wb") as bundle:
        for part in (BUNDLE, os.path.join(folder, "authority.pem")):
            with open(part, "rb") as source:
                bundle.write(source.read())
    with open(os.path.join(folder, "hosts"), "w", encoding="ascii") as hosts:
        hosts.write("127.0.0.1 localhost\n127.0.0.1 %s\n" % HOST)
    subprocess.run(["mount", "--bind", os.path.join(folder, "hosts"), "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", os.path.join(folder, "bundle.crt"), BUNDLE], check=True)

    session.site = folder
    offer(session, None, "c2lnbmF0dXJl")
    journal = os.path.join(folder, "journal")
    open(journal, "w").close()
    server = subprocess.Popen([sys.executable, SERVER, os.path.join(folder, "site.pem"),
                               os.path.join(folder, "site.key"), os.path.join(folder, "routes.json"), journal, "443"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    check(server.stdout.readline().strip() == b"443", "the site's server did not start")
    session.site_server = server
    return journal


def stop_site(session):
    session.site_server.terminate()
    session.site_server.wait()


def offer(session, package, signature):
    """The feed offers VERSION with `signature`, its package's address serving the file `package`
    (the server reads its routes at each request)."""
    entry = {"url": "https://%s%s" % (HOST, PACKAGE), "signature": signature}
    feed = {"version": VERSION, "platforms": {name: entry for name in
                                              ("windows-x86_64", "windows-x86_64-nsis", "windows-x86_64-msi")}}
    routes = {FEED: {"body": json.dumps(feed)}}
    if package:
        routes[PACKAGE] = {"body_file": package}
    with open(os.path.join(session.site, "routes.json"), "w", encoding="utf-8") as out:
        json.dump(routes, out)


def signed(session, source, name, key=None):
    """A copy of `source` named `name`, signed for VERSION with `key` (the build's test key by
    default): the copy's path, and the signature as the feed carries it (the file's Base64)."""
    key = key or TEST_KEY
    check(os.path.isfile(key), "no secret key at %r: configure with the windows-test preset" % key)
    package = os.path.join(session.site, name)
    shutil.copyfile(source, package)
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig",
                    "-t", "version:" + VERSION], check=True, capture_output=True)
    with open(package + ".minisig", "rb") as signature:
        return package, base64.b64encode(signature.read()).decode("ascii")


def untrusted_key(session):
    """The secret half of a key pair made now, which the program does not trust."""
    secret = os.path.join(session.site, "untrusted.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(session.site, "untrusted.pub"), "-s", secret],
                   check=True, capture_output=True)
    return secret


def saved_updates(session):
    """The update's folders in the prefix's temporary folders (Wine 8 gives the user's
    %TEMP% as C:\\users\\NAME\\Temp; Windows, and later Wines, under AppData)."""
    found = []
    for temporary in (("users", "*", "Temp"), ("users", "*", "AppData", "Local", "Temp"), ("windows", "temp")):
        found += glob.glob(os.path.join(session.prefix, "drive_c", *temporary, "Taluvex-%s-updater-*" % VERSION))
    return found


def remove_saved_updates(session):
    for folder in saved_updates(session):
        shutil.rmtree(folder, ignore_errors=True)


def probe_environment(session):
    """For the probe, which the program starts as its installer: where it writes its record, and
    the names of the guard and the main window it looks for."""
    record = os.path.join(session.work, "installer-record")
    return record, {"TALUVEX_APPLICATION_RECORD": windows_path(record), "TALUVEX_TEST_IDENTIFIER": IDENTIFIER,
                    "TALUVEX_TEST_WINDOW_TITLE": TITLE}


def question_shown(session, env=None):
    """The program started and its update question shown."""
    started(session, env=env)
    return session.wait_for(lambda: [d for d in dialogs(session) if d["title"] == QUESTION],
                            "the update question", timeout=60)


def answer_yes(session, env=None):
    """The program started, and its update question answered with its accepting button."""
    question = question_shown(session, env)
    check(session.ask("press", title=QUESTION, button=UPDATE)["pressed"],
          "no %r button on the question: %r" % (UPDATE, question))


def requests(journal):
    """Each request the site had: its path and Accept header."""
    with open(journal, encoding="utf-8") as lines:
        return [(request["path"], request["headers"].get("Accept")) for request in
                (json.loads(line) for line in lines if line.strip())]


def feed_requests(journal):
    return [path for path, _ in requests(journal)]


def quit_during_question(session, how):
    journal = serve_update_feed(session)
    try:
        for count, (name, act) in enumerate(how, start=1):
            question_shown(session)
            act(session)
            status = session.wait_ended(30)
            check(status == 0, "%s while the question is shown: ended with %r" % (name, status))
            session.stop()
            check(feed_requests(journal) == [FEED] * count,
                  "%s: the site was asked %r" % (name, feed_requests(journal)))
    finally:
        stop_site(session)


def scenario_quitting_while_the_update_question_is_shown(session):
    """Quit (Ctrl+Q), closing the window and the end of the session, each while the update
    question waits for its answer: the program ends with status 0, the question with it."""
    quit_during_question(session, [
        ("Ctrl+Q", lambda s: s.key(VK["Q"], "ctrl")),
        ("WM_CLOSE", lambda s: check(s.ask("close-window", **{"class": "TaluvexWindow", "title": "Taluvex"})["closed"],
                                     "no main window to close")),
        ("end of session", lambda s: s.ask_last("end-session")),
    ])


def scenario_update_handed_to_the_installer(session):
    """The question answered yes. A package signed with a key the program does not trust is
    downloaded and refused: no installer, nothing left, the program goes on. The same signed with
    the build's key is started as the installer only after the exit clean-up (the guard free, the
    hand-over and main windows gone), with the update's command line, and the program ends with
    status 0 without waiting for it."""
    check(os.path.isfile(PROBE), "no hand-off probe at %r" % PROBE)
    journal = serve_update_feed(session)
    record, env = probe_environment(session)
    try:
        offer(session, *signed(session, PROBE, "untrusted.exe", key=untrusted_key(session)))
        answer_yes(session, env)
        session.wait_for(lambda: len(requests(journal)) == 2, "the package's download", timeout=60)
        # The refusal is silent: time for the check, then for what must not follow it.
        session.settle(3)
        check(requests(journal) == DOWNLOADED, "untrusted package: the site was asked %r" % requests(journal))
        check(any(w["class"] == "TaluvexWindow" for w in session.ask("windows")["windows"]),
              "untrusted package: the main window is gone")
        check(not os.path.exists(record), "untrusted package: an installer was started")
        check(not saved_updates(session), "untrusted package: left behind %r" % saved_updates(session))
        session.key(VK["Q"], "ctrl")
        check(session.wait_ended(30) == 0, "untrusted package: the program did not end cleanly")
        session.stop()

        open(journal, "w").close()
        offer(session, *signed(session, PROBE, "probe.exe"))
        engine_journal = os.path.join(session.work, "engine-journal")
        answer_yes(session, dict(env, TALUVEX_TEST_ENGINE_JOURNAL=windows_path(engine_journal)))
        status = session.wait_ended(90)
        check(status == 0, "the program ended with %r after the hand-off" % status)
        session.stop()
        deadline = time.monotonic() + 30
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.2)
        check(os.path.exists(record), "the installer did not start, or wrote no record")
        with open(record, encoding="utf-8") as found:
            made, *seen = found.read().splitlines()
        check(seen == ["guard free", "hand-over window gone", "main window gone", "/P", "/UPDATE", "/R", "/ARGS"],
              "what the installer found: %r" % seen)
        # The program may be gone before the installer looks: the engine's journal tells when the
        # clean-up began (it closes the webview first) and when the process ended, on the clock
        # that dated the installer's process.
        with open(engine_journal, encoding="utf-8") as lines:
            calls = [json.loads(line) for line in lines if line.strip()]
        closed = [call["time"] for call in calls if call["name"] == "Close"]
        ended = [call["time"] for call in calls if call["name"] == "process-end"]
        check(closed and closed[0] < int(made), "the webview was not closed before the installer started: %r"
              % [call["name"] for call in calls[-5:]])
        check(ended and ended[0] > int(made), "the process did not end after the installer started")
        check(requests(journal) == DOWNLOADED, "the site was asked %r" % requests(journal))
        saved = [(os.path.basename(folder), os.listdir(folder)) for folder in saved_updates(session)]
        check(len(saved) == 1 and saved[0][1] == ["Taluvex-%s-installer.exe" % VERSION],
              "what was handed to the installer: %r" % saved)
    finally:
        stop_site(session)
        remove_saved_updates(session)


def scenario_update_installer_that_cannot_start(session):
    """A package signed with the build's key that the system cannot start (bytes that are no
    program, saved as an .exe): the clean-up has closed the window, the application ends with
    status 0 and says why on its standard error; no installer runs and nothing is left behind;
    the next launch asks again."""
    journal = serve_update_feed(session)
    record, env = probe_environment(session)
    not_a_program = os.path.join(session.site, "not-a-program")
    with open(not_a_program, "wb") as out:
        # A program's first two bytes, so that it is taken for an NSIS installer, and nothing after:
        # Windows refuses it as no valid program; Wine hands it to its DOS loader, which a 64-bit
        # Wine lacks (the file is "not found").
        out.write(b"MZ" + b"no program here\n" * 64)
    try:
        offer(session, *signed(session, not_a_program, "broken.exe"))
        answer_yes(session, env)
        status = session.wait_ended(90)
        check(status == 0, "the program ended with %r after the failed hand-off" % status)
        session.stop()
        check(requests(journal) == DOWNLOADED, "the site was asked %r" % requests(journal))
        check("Taluvex: the update's installer could not be started: " in session.output(),
              "the program does not say why it ended")
        check(not os.path.exists(record), "an installer was started")
        check(not saved_updates(session), "left behind: %r" % saved_updates(session))

        question_shown(session)
        session.key(VK["Q"], "ctrl")
        check(session.wait_ended(30) == 0, "the next launch did not end cleanly")
        session.stop()
        check(feed_requests(journal) == [FEED, PACKAGE, FEED], "the site was asked %r" % feed_requests(journal))
    finally:
        stop_site(session)
        remove_saved_updates(session)
