"""End-to-end scenarios. Each function scenario_NAME(session) is one CTest test, e2e.NAME.

The window is observed through the test site: site pages report their address, the bridge
object and the language (session.reports()), and every request is logged (session.requests()).
The default browser, mail program and file manager are recorders (session.records_of()).
"""

import html
import os
import signal
import subprocess
import time
import urllib.parse

from harness import check, displays
from test_site import page

SITE = "https://localhost:8443"
FOREIGN = "https://etranger.example/page?x=1"
SIGN_IN = SITE + "/fr/connexion"
PKCE = ("https://projettest.supabase.co/auth/v1/authorize?provider=google"
        "&redirect_to=taluvex%3A%2F%2Fauth&code_challenge=abc&code_challenge_method=s256")


def link(target, window_target=""):
    query = {"vers": target}
    if window_target:
        query["cible"] = window_target
    return SITE + "/lien?" + urllib.parse.urlencode(query)


def through_welcome(session, env=None, sign_in=SIGN_IN):
    """First launch: the welcome page, Continue (the focused button), then the sign-in page."""
    session.start_app(env=env)
    window = session.window()
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        time.sleep(1.5)
        session.key(window, "Return")
        if any(report["adresse"] == sign_in for report in session.reports()):
            return window
    raise AssertionError("the welcome page did not lead to " + sign_in)


def on_site_page(session, address):
    """Starts the site and the application, passes the welcome page and shows `address`."""
    session.site.start()
    window = through_welcome(session)
    session.go(address)
    return window


def nothing_handed_out(session):
    for name in ("browser", "mail", "folder", "other"):
        check(session.records_of(name) == [], "%s was given %s" % (name, session.records_of(name)))


# --- Start-up and the window

def scenario_start_page_opens_site_root(session):
    """Second launch (welcome seen): the start page probes the site, then shows its root."""
    session.site.start()
    through_welcome(session)
    session.stop_app()
    probes = len(session.requests("/icon.svg"))
    before = len(session.reports())
    session.start_app()
    session.wait_for_page(SITE + "/", after=before)
    check(len(session.requests("/icon.svg")) > probes, "the start page did not probe the site")
    nothing_handed_out(session)


def scenario_ending_signals_quit_as_the_menu_does(session):
    """A desktop session ends the program with SIGTERM right after the welcome page's Continue (at
    log-out): status 0, and the next plain launch goes straight to the site, the welcome page seen.
    SIGINT and SIGHUP end it the same way."""
    session.site.start()
    session.start_app()
    window = session.window()
    deadline = time.monotonic() + 40
    while not session.requests("/icon.svg"):  # the start page's probe: Continue was taken
        check(time.monotonic() < deadline, "the welcome page was not continued")
        session.key(window, "Return")
        pause = time.monotonic() + 1.5
        while time.monotonic() < pause and not session.requests("/icon.svg"):
            time.sleep(0.05)
    session.app.send_signal(signal.SIGTERM)
    status = session.app.wait(15)

    before = len(session.reports())
    session.start_app()
    session.wait_for_page(SITE + "/", after=before, timeout=20)
    check(status == 0, "SIGTERM ended the application with status %s" % status)

    for ending in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        before = len(session.reports())
        session.app.send_signal(ending)
        status = session.app.wait(15)
        check(status == 0, "%s ended the application with status %s" % (ending.name, status))
        session.start_app()
        session.wait_for_page(SITE + "/", after=before, timeout=20)


def web_processes(session):
    """The engine's web processes of the running application: its descendants of that name."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as command:
                parents[int(entry)] = (int(fields[1]), command.read())
        except (OSError, ValueError, IndexError):
            continue

    def descends(pid):
        while pid in parents and pid > 1:
            pid = parents[pid][0]
            if pid == session.app.pid:
                return True
        return False
    return [pid for pid, (_, command) in parents.items()
            if command.split(b"\0")[0].endswith(b"WebKitWebProcess") and descends(pid)]


def settled_web_processes(session, age=2.0):
    """The web processes, once each has run for `age` seconds: the engine ends the whole program
    when a process it is still starting dies before it has reported itself."""
    with open("/proc/uptime", encoding="utf-8") as uptime:
        now = float(uptime.read().split()[0])
    ticks = os.sysconf("SC_CLK_TCK")
    processes = web_processes(session)
    for pid in processes:
        try:
            with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
                started = int(stat.read().rsplit(")", 1)[1].split()[19]) / ticks
        except (OSError, ValueError, IndexError):
            return []
        if now - started < age:
            return []
    return processes


def scenario_web_process_crash_brings_the_page_back(session):
    """When the engine's web process dies, the window goes through the start page back to the last
    site page, not left blank."""
    on_site_page(session, SITE + "/premiere")
    # The page reports itself while it is still loading, and only a page that finished loading is
    # remembered.
    session.wait_for(lambda: any(entry["query"].get("adresse") == SITE + "/premiere"
                                 for entry in session.requests("/charge")), "the page to finish loading")
    session.settle(0.5)
    victims = session.wait_for(lambda: web_processes(session), "the web process")
    probes, before = len(session.requests("/icon.svg")), len(session.reports())
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    session.wait_for_page(SITE + "/premiere", after=before, timeout=30)
    check(len(session.requests("/icon.svg")) > probes, "the page came back without the start page")


def scenario_web_process_crashing_again_and_again_stays_on_the_start_page(session):
    """A page whose web process dies each time is brought back twice; from the third end within a
    minute the window stays on the start page, which tries nothing by itself. Return (its retry
    button has the focus) then opens that page again."""
    page = SITE + "/plante?x=1"
    window = on_site_page(session, page)
    first = time.monotonic()
    for end in (1, 2, 3):
        # Only a page that finished loading is the way back.
        session.wait_for(lambda: len([entry for entry in session.requests("/charge")
                                      if entry["query"].get("adresse") == page]) >= end,
                         "the page to finish loading")
        victims = session.wait_for(lambda: settled_web_processes(session), "the web process")
        probes, before = len(session.requests("/icon.svg")), len(session.reports())
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        if end < 3:
            session.wait_for_page(page, after=before, timeout=30)
            check(len(session.requests("/icon.svg")) > probes, "the page came back without the start page")
    check(time.monotonic() - first < 60, "the three ends took over a minute")
    session.settle(6)
    check(session.app.poll() is None, "the application ended with status %s" % session.app.returncode)
    check(len(session.reports()) == before, "a site page showed after the third end: %s"
          % [report["adresse"] for report in session.reports()[before:]])
    check(len(session.requests("/icon.svg")) == probes, "the start page probed the site by itself")
    shot = session.screenshot("after-the-third-end", window)
    geometry = session.window_geometry(window)
    check(session.pixel(shot, 5, geometry["HEIGHT"] - 5) == (10, 13, 20), "the start page is not shown")
    session.key(window, "Return")
    session.wait_for_page(page, after=before, timeout=30)
    check(len(session.requests("/icon.svg")) == probes + 1, "the retry made %d probes"
          % (len(session.requests("/icon.svg")) - probes))


@displays("x11", "wayland")
def scenario_first_launch_welcome_continue(session):
    """First launch shows the welcome page; Continue leads through the start page to /fr/connexion,
    whose page sees the bridge object and the French language."""
    session.site.start()
    through_welcome(session)
    report = session.wait_for_page(SIGN_IN)
    check(report["langue"].lower().startswith("fr"), "navigator.language is " + report["langue"])
    entry = [e for e in session.requests("/fr/connexion")][-1]
    check(entry["accept_language"].lower().startswith("fr"), "Accept-Language is " + entry["accept_language"])
    check(session.requests("/icon.svg"), "no probe before the sign-in page")


def scenario_english_user_gets_english_sign_in(session):
    """The engine's languages follow the same list as the native texts: an English user's
    welcome page leads to /en/connexion and the pages read an English navigator.language."""
    session.site.start()
    through_welcome(session, env={"LANG": "en_US.UTF-8"}, sign_in=SITE + "/en/connexion")
    report = session.wait_for_page(SITE + "/en/connexion")
    check(report["langue"].lower().startswith("en"), "navigator.language is " + report["langue"])


def scenario_offline_then_recovery(session):
    """With the site down the start page stays, on the dark background, and no site page shows;
    once the site answers, the retry button (it has the focus) opens the requested page."""
    session.start_app()
    window = session.window()
    for _ in range(3):  # the welcome page's Continue, then the start page's retry
        session.settle(1.5)
        session.key(window, "Return")
    session.settle(3)
    shot = session.screenshot("offline", window)
    geometry = session.window_geometry(window)
    check(session.pixel(shot, 5, geometry["HEIGHT"] - 5) == (10, 13, 20),
          "the window's background is not #0A0D14 while the site is down")
    check(session.reports() == [], "a site page showed while the site was down")
    session.site.start()
    deadline = time.monotonic() + 40
    while not session.reports() and time.monotonic() < deadline:
        session.key(window, "Return")
        session.settle(1.5)
    session.wait_for_page(SIGN_IN)


@displays("x11", "wayland")
def scenario_window_size_and_minimum(session):
    """The web content is 1280 x 860 at first, the menu bar on top of it in the window (which floats
    on a compositor that would tile it), and never smaller than 380 x 560; the window is titled
    Taluvex, and the desktop finds its entry by its class (X11) or application id (Wayland)."""
    session.site.start()
    window = through_welcome(session)
    report = session.wait_for_page(SIGN_IN)
    check(report["vue"] == [1280, 860], "first size of the content %r" % report["vue"])
    geometry = session.window_geometry(window)
    check(geometry["WIDTH"] == 1280 and 860 < geometry["HEIGHT"] < 960, "window %r" % geometry)
    check(geometry.get("FLOATING", True), "the window does not float: %r" % geometry)
    check(session.window_name(window) == "Taluvex", "title " + session.window_name(window))
    entry = os.path.join(os.path.dirname(__file__), "..", "..", "linux", "com.taluvex.desktop.desktop")
    with open(entry, encoding="utf-8") as desktop_entry:
        wm_class = [line.split("=", 1)[1].strip() for line in desktop_entry if line.startswith("StartupWMClass=")]
    check(wm_class and wm_class[0] in session.window_classes(window),
          "StartupWMClass %r, window %r" % (wm_class, session.window_classes(window)))
    if session.display.name == "x11":  # a Wayland window has no icon of its own: its entry's
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=session.environment(),
                              capture_output=True, text=True).stdout
        check("(32 x 32)" in icon and "(128 x 128)" in icon, "window icon: " + icon[:80])
    session.resize_window(window, 100, 100)
    session.settle(1)
    geometry = session.window_geometry(window)
    check(geometry["WIDTH"] == 380 and geometry["HEIGHT"] > 560, "window shrunk to %r" % geometry)
    report = session.go(SITE + "/compte")
    check(report["vue"] == [380, 560], "content shrunk to %r" % report["vue"])


def scenario_fatal_start_without_display(session):
    """Without a display: the fatal message and the error on standard error, an abnormal end."""
    result = session.run_app(env={"DISPLAY": ""})
    check(result.returncode != 0, "ended with status 0")
    lines = [line for line in result.stderr.decode().splitlines() if line.startswith("Taluvex n'a pas pu démarrer")]
    check(len(lines) == 1, "standard error: " + result.stderr.decode())
    check("display" in lines[0], "the error is not told: " + lines[0])


def scenario_toolkit_options_are_not_honoured(session):
    """GTK and GLib read none of the program's arguments: a display option does not move the
    window, --gapplication-service does not make it a service, and the window still opens."""
    session.start_app(["--display=:4242", "--gapplication-service", "--gtk-debug=all"])
    window = session.window()
    check(window, "no window")


def scenario_second_launch_folds_into_first(session):
    """The registered identifier is the single-instance guard: a second launch ends with 0
    and opens no window."""
    session.start_app()
    session.window()
    result = session.run_app(["taluvex://page"], timeout=20)
    check(result.returncode == 0, "second launch ended with %d" % result.returncode)
    session.settle(1)
    check(len(session.windows()) == 1, "windows: %r" % session.windows())


def scenario_bridge_object_on_site_page(session):
    """Every site page gets taluvexMac before its scripts: the three values, read-only, frozen."""
    session.site.start()
    through_welcome(session)
    bridge = session.wait_for_page(SIGN_IN)["pont"]
    check(bridge.get("present"), "no bridge object: %r" % bridge)
    check((bridge["version"], bridge["site"], bridge["retour"]) == ("0.3.3", SITE, "taluvex"),
          "values %r" % bridge)
    check(not bridge["writable"] and not bridge["enumerable"] and not bridge["configurable"] and bridge["frozen"],
          "descriptor %r" % bridge)
    check(bridge["apres"] == [True, "0.3.3", SITE, "taluvex"], "changed by the page: %r" % bridge["apres"])


# --- Navigation policy

@displays("x11", "wayland")
def scenario_foreign_link_goes_to_browser_at_each_click(session):
    """A foreign link opens the browser once per click (its start and finish reports make one),
    and the window goes back to the last site page; the same link clicked again (the browser tab
    closed meanwhile) opens it again."""
    page = link(FOREIGN)
    window = on_site_page(session, page)
    for click in (1, 2):
        before = len(session.reports())
        session.follow_link(window)
        session.wait_for_page(page, after=before)
        session.settle()
        check(session.records_of("browser") == [FOREIGN] * click, "browser after click %d: %r"
              % (click, session.records_of("browser")))
    check(len(session.windows()) == 1, "more than one window")


def scenario_foreign_page_before_any_site_page(session):
    """A foreign page reached before any site page finished loading: the plain start page
    comes back, and opens the site root."""
    session.site.send_on("/fr/connexion", FOREIGN)
    session.site.start()
    session.start_app()
    window = session.window()
    deadline = time.monotonic() + 40
    while not session.records_of("browser") and time.monotonic() < deadline:
        time.sleep(1.5)
        session.key(window, "Return")
    check(session.records_of("browser") == [FOREIGN], "browser: %r" % session.records_of("browser"))
    session.wait_for_page(SITE + "/")
    check(len(session.requests("/icon.svg")) >= 2, "the plain start page did not probe again")


@displays("x11", "wayland")
def scenario_mailto_goes_to_mail_program(session):
    page = link("mailto:contact@example.com?subject=Bonjour")
    window = on_site_page(session, page)
    before = len(session.reports())
    session.follow_link(window)
    session.wait_for(lambda: session.records_of("mail"), "the mail program")
    session.settle()
    check(session.records_of("mail") == ["mailto:contact@example.com?subject=Bonjour"],
          "mail: %r" % session.records_of("mail"))
    check(session.records_of("browser") == [], "the browser opened")
    check(len(session.reports()) == before, "the page changed")


def scenario_file_and_ftp_links_do_nothing(session):
    window = None
    for target in ("file:///etc/hostname", "ftp://ftp.example.com/fichier"):
        page = link(target)
        if window is None:
            window = on_site_page(session, page)
        else:
            session.go(page)
        before = len(session.reports())
        session.click_window(window)
        session.settle(2)
        nothing_handed_out(session)
        check(len(session.reports()) == before, "the page changed after " + target)


def scenario_redirect_to_foreign_host(session):
    """A site link that the site redirects to another host: the redirect's address goes to the
    browser once per click (the engine's reports of that load, its error page among them, make
    one), and the window comes back."""
    foreign = "https://ailleurs.example/redirige"
    page = link(SITE + "/redirection?" + urllib.parse.urlencode({"vers": foreign}))
    window = on_site_page(session, page)
    for click in (1, 2):
        before = len(session.reports())
        session.click_window(window)
        session.wait_for(lambda: len(session.records_of("browser")) >= click, "the browser")
        session.wait_for_page(page, after=before)
        session.settle()
        check(session.records_of("browser") == [foreign] * click, "browser after click %d: %r"
              % (click, session.records_of("browser")))


def scenario_page_sending_itself_abroad_opens_one_tab(session):
    """A site page that keeps sending itself to a foreign page, with no user action: the browser
    opens it once, however many times the window comes back and the page goes again."""
    session.site.answer("/boucle", lambda: (200, page(
        "Boucle", "<script>setTimeout(function () { location.href = '%s'; }, 300);</script>" % FOREIGN),
        "text/html; charset=utf-8"))
    on_site_page(session, SITE + "/boucle")
    session.wait_for(lambda: len([report for report in session.reports() if report["adresse"] == SITE + "/boucle"])
                     >= 4, "the page to come back three times")
    check(session.records_of("browser") == [FOREIGN], "browser: %r" % session.records_of("browser"))


def scenario_frames_hand_nothing_out(session):
    """Frames of a site page (a foreign page, a mail link, a proof-key sign-in, and frames that
    send themselves there) open nothing, and the window stays on its page."""
    sources = ["https://etranger.example/cadre", "mailto:cadre@example.com", PKCE] + [
        SITE + "/cadre-actif?" + urllib.parse.urlencode({"vers": target})
        for target in ("https://etranger.example/actif", "mailto:actif@example.com", PKCE)]
    session.site.start()
    through_welcome(session)
    for source in sources:
        page = SITE + "/cadre?" + urllib.parse.urlencode({"src": source})
        session.go(page)
        session.settle(2)
        nothing_handed_out(session)
        check(session.reports()[-1]["adresse"] == page or session.reports()[-1]["cadre"],
              "the window left " + page)


def scenario_sign_in_among_busy_frames(session):
    """A proof-key sign-in clicked while the page's frames keep sending themselves to mail links:
    the sign-in still goes to the browser and the window stays on its page; no frame's link is
    handed out."""
    frames = "".join("<iframe style='display:none'></iframe>" for _ in range(8))
    session.site.answer("/course", lambda: (200, page(
        "Course", "<a class='plein' href='%s'>connexion</a>%s<script>var numero = 0;"
        "setInterval(function () { document.querySelectorAll('iframe').forEach(function (cadre) {"
        " cadre.src = 'mailto:cadre' + (numero++) + '@example.com'; }); }, 2);</script>"
        % (html.escape(PKCE, quote=True), frames)), "text/html; charset=utf-8"))
    window = on_site_page(session, SITE + "/course")
    session.click_window(window)
    # The frames keep the engine busy by design: with other scenarios running beside it, the
    # hand-over can take longer than a window of its own would.
    session.wait_for(lambda: session.records_of("browser"), "the browser", timeout=30)
    session.settle()
    check(session.records_of("browser") == [PKCE], "browser: %r" % session.records_of("browser"))
    check(session.records_of("mail") == [], "mail: %r" % session.records_of("mail")[:3])
    session.go(SITE + "/apres")  # the page is still there to take the next step


def scenario_new_window_requests(session):
    """target=_blank and window.open: a site page replaces the main window's page, a foreign
    page goes to the browser, about:blank does nothing; never a second window."""
    cases = [
        (link(SITE + "/page/nouvelle", "_blank"), SITE + "/page/nouvelle", None),
        (SITE + "/ouvrir?" + urllib.parse.urlencode({"vers": SITE + "/page/ouverte"}), SITE + "/page/ouverte", None),
        (link(FOREIGN, "_blank"), None, FOREIGN),
        (SITE + "/ouvrir?" + urllib.parse.urlencode({"vers": "https://autre.example/fenetre"}), None,
         "https://autre.example/fenetre"),
        (SITE + "/ouvrir?" + urllib.parse.urlencode({"vers": "about:blank"}), None, None),
    ]
    session.site.start()
    window = through_welcome(session)
    for page, shown, handed in cases:
        session.go(page)
        browser = list(session.records_of("browser"))
        before = len(session.reports())
        session.click_window(window)
        if shown:
            session.wait_for_page(shown, after=before)
        if handed:
            session.wait_for(lambda: len(session.records_of("browser")) > len(browser), "the browser")
        session.settle()
        expected = browser + ([handed] if handed else [])
        check(session.records_of("browser") == expected, "%s: browser %r" % (page, session.records_of("browser")))
        check(len(session.windows()) == 1, "%s: windows %r" % (page, session.windows()))
    # A pop-up the page opens by itself, nobody clicking: no browser tab, no window, no page.
    for target in ("https://autre.example/surgissante", SITE + "/page/surgissante"):
        browser = list(session.records_of("browser"))
        page = SITE + "/ouvrir-seul?" + urllib.parse.urlencode({"vers": target})
        before = len(session.reports())
        session.go(page)
        session.settle()
        check(session.records_of("browser") == browser, "%s: browser %r" % (page, session.records_of("browser")))
        check(len(session.windows()) == 1, "%s: windows %r" % (page, session.windows()))
        check(target not in [report["adresse"] for report in session.reports()[before:]], "%s: shown" % page)


def scenario_download_saved_under_free_name_and_shown(session):
    """A download goes to the download folder (created), beside a file of the same name rather
    than over it, and the file manager shows it selected."""
    existing = os.path.join(session.downloads, "rapport.txt")
    os.makedirs(session.downloads, exist_ok=True)
    with open(existing, "w", encoding="utf-8") as file:
        file.write("déjà là\n")
    page = link(SITE + "/telechargement/rapport.txt")
    window = on_site_page(session, page)
    session.click_window(window)
    saved = os.path.join(session.downloads, "rapport (1).txt")
    session.wait_for(lambda: session.file_manager_calls(), "the file manager")
    check(os.path.exists(saved), "not saved as " + saved)
    with open(saved, encoding="utf-8") as file:
        check(file.read() == "contenu de rapport.txt\n", "content of the download")
    with open(existing, encoding="utf-8") as file:
        check(file.read() == "déjà là\n", "the existing file was replaced")
    calls = session.file_manager_calls()
    check([(call["method"], [urllib.parse.unquote(item) for item in call["items"]]) for call in calls]
          == [("ShowItems", ["file://" + saved])], "file manager: %r" % calls)
    nothing_handed_out(session)


def scenario_download_without_file_manager_opens_folder(session):
    """Without the file manager's service, the download folder, created for the occasion,
    opens in the default program for folders."""
    session.stop_file_manager()
    page = link(SITE + "/telechargement/notes.txt")
    window = on_site_page(session, page)
    check(not os.path.exists(session.downloads), "the download folder exists beforehand")
    session.click_window(window)
    session.wait_for(lambda: session.records_of("folder"), "the folder opener")
    check(os.path.exists(os.path.join(session.downloads, "notes.txt")), "not saved")
    opened = [urllib.parse.unquote(uri).removeprefix("file://") for uri in session.records_of("folder")]
    check(opened == [session.downloads], "folder: %r" % session.records_of("folder"))


def scenario_proof_key_sign_in_goes_to_browser(session):
    page = link(PKCE)
    window = on_site_page(session, page)
    before = len(session.reports())
    session.click_window(window)
    session.wait_for(lambda: session.records_of("browser"), "the browser")
    session.settle()
    check(session.records_of("browser") == [PKCE], "browser: %r" % session.records_of("browser"))
    check(len(session.reports()) == before, "the window left its page")
    # The same request reached through a redirect of the site.
    page = link(SITE + "/redirection?" + urllib.parse.urlencode({"vers": PKCE.replace("abc", "def")}))
    session.go(page)
    before = len(session.reports())
    session.click_window(window)
    session.wait_for(lambda: len(session.records_of("browser")) == 2, "the browser")
    session.settle()
    check(session.records_of("browser") == [PKCE, PKCE.replace("abc", "def")],
          "browser: %r" % session.records_of("browser"))
    check(len(session.reports()) == before, "the window left its page after the redirect")
