"""Windows scenarios of the update question: the program's own update check, against a feed
served on this machine under the site's own name.

Each runs in private network and mount namespaces (CTest starts the harness in them, with a
/tmp of their own, so that the scenario's Wine server, which owns the program's sockets, is
started there too): the site's name is given 127.0.0.1, a certificate authority made for the
scenario is added to the system's bundle that Wine trusts, and the update tests' HTTPS server
answers on port 443. Nothing is downloaded: the program is quit while it asks.
"""

import json
import os
import subprocess
import sys

from harness import VK, check
from scenarios import dialogs, started

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "updates", "serveur_https.py")
HOST = "taluvex.com"
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# The user is French (the harness's default locale).
QUESTION = "Mise \u00e0 jour de Taluvex"


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True)


def serve_update_feed(session):
    """The site's name on this machine, trusted, its feed offering a newer version."""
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

    package = {"url": "https://%s/telechargements/paquet" % HOST, "signature": "c2lnbmF0dXJl"}
    feed = {"version": "9.0.0", "platforms": {name: package for name in
                                              ("windows-x86_64", "windows-x86_64-nsis", "windows-x86_64-msi")}}
    with open(os.path.join(folder, "routes.json"), "w", encoding="utf-8") as routes:
        json.dump({"/telechargements/mises-a-jour.json": {"body": json.dumps(feed)}}, routes)
    journal = os.path.join(folder, "journal")
    open(journal, "w").close()
    server = subprocess.Popen([sys.executable, SERVER, os.path.join(folder, "site.pem"),
                               os.path.join(folder, "site.key"), os.path.join(folder, "routes.json"), journal, "443"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    check(server.stdout.readline().strip() == b"443", "the site's server did not start")
    session.site_server = server
    return journal


def question_shown(session):
    """The program started and its update question shown."""
    started(session)
    return session.wait_for(lambda: [d for d in dialogs(session) if d["title"] == QUESTION],
                            "the update question", timeout=60)


def feed_requests(journal):
    with open(journal, encoding="utf-8") as lines:
        return [json.loads(line)["path"] for line in lines if line.strip()]


def quit_during_question(session, how):
    journal = serve_update_feed(session)
    try:
        for count, (name, act) in enumerate(how, start=1):
            question_shown(session)
            act(session)
            status = session.wait_ended(30)
            check(status == 0, "%s while the question is shown: ended with %r" % (name, status))
            session.stop()
            check(feed_requests(journal) == ["/telechargements/mises-a-jour.json"] * count,
                  "%s: the site was asked %r" % (name, feed_requests(journal)))
    finally:
        session.site_server.terminate()
        session.site_server.wait()


def scenario_quitting_while_the_update_question_is_shown(session):
    """Quit (Ctrl+Q), closing the window and the end of the session, each while the update
    question waits for its answer: the program ends with status 0, the question with it."""
    quit_during_question(session, [
        ("Ctrl+Q", lambda s: s.key(VK["Q"], "ctrl")),
        ("WM_CLOSE", lambda s: check(s.ask("close-window", **{"class": "TaluvexWindow", "title": "Taluvex"})["closed"],
                                     "no main window to close")),
        ("end of session", lambda s: s.ask_last("end-session")),
    ])
