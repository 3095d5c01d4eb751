"""End-to-end scenarios of the menu bar, its commands, the paste sign-in link command and the
reload after a new site build: real keys (xdotool on X11, wtype on Wayland), the real clipboard
(xclip, wl-copy).
The exact menu and dialog texts are held by the unit tests; here the bar and the dialog are
photographed in each language (screenshots in the scenario's folder, kept with --keep)."""

import subprocess
import time

from harness import check, displays
from scenarios import SITE, through_welcome
from test_site import page

SUPABASE = "https://projettest.supabase.co"
FRENCH = {"LANG": "fr_FR.UTF-8"}
ENGLISH = {"LANG": "en_US.UTF-8"}
SIGN_IN = {"fr": SITE + "/fr/connexion", "en": SITE + "/en/connexion"}

DIALOG = {"fr": "Coller mon lien de connexion", "en": "Paste my sign-in link"}


def start(session, language, address=None, env=None):
    """The site, the application in `language` past its welcome page, on `address` if given."""
    session.site.start()
    environment = dict(FRENCH if language == "fr" else ENGLISH, **(env or {}))
    window = through_welcome(session, env=environment, sign_in=SIGN_IN[language])
    if address:
        session.go(address)
    return window


def dialog_windows(session, main):
    return [window for window in session.windows() if window != main]


def check_dialog(session, main, language, screenshot):
    dialog = session.wait_for(lambda: dialog_windows(session, main), "the explanation dialog", 15)[0]
    check(session.window_name(dialog) == DIALOG[language], "dialog title %r" % session.window_name(dialog))
    session.screenshot(screenshot, dialog)
    session.screenshot(screenshot + "-screen")
    session.key(dialog, "Return")
    session.wait_for(lambda: not dialog_windows(session, main), "the dialog closed", 10)


# --- Menu bar and shortcuts

def measure_page(session):
    """A site page that reports its layout width in CSS pixels whenever it changes."""
    session.site.answer("/mesure", lambda: (200, page(
        "Mesure", "<p>mesure</p><script>var derniere = -1; setInterval(function () {"
        " if (innerWidth !== derniere) { derniere = innerWidth;"
        " new Image().src = '/largeur?l=' + innerWidth + '&n=' + Math.random(); } }, 100);</script>"),
        "text/html; charset=utf-8"))


def photograph_menus(session, window, language):
    """Each submenu opened from the keyboard (F10, then to the right), photographed."""
    session.key(window, "F10")
    for index in range(4):
        time.sleep(0.5)
        session.screenshot("menu-%s-%d" % (language, index + 1), "root")
        session.press("Right")
    session.press("Escape")
    time.sleep(0.3)


def widths(session):
    return [int(entry["query"]["l"]) for entry in session.requests("/largeur")]


def expect_zoom(session, window, base, keys, factor):
    """Presses keys in the window and waits for the page's CSS width to show the zoom factor."""
    before = len(widths(session))
    session.key(window, keys)
    expected = base / factor
    session.wait_for(lambda: any(abs(width - expected) <= 1 for width in widths(session)[before:]),
                     "a width of %.1f after %s (got %r)" % (expected, keys, widths(session)[before:]), 10)


@displays("x11", "wayland")
def scenario_menu_bar_french_and_shortcuts(session):
    """The French bar (photographed); Control+R reloads, Control+[ and Control+] move in the history,
    Control+= / Control+- / Control+0 zoom the whole page as the page measures it, Control+Q
    ends with status 0."""
    measure_page(session)
    window = start(session, "fr", SITE + "/premiere")
    photograph_menus(session, window, "fr")

    # Reload: the site sees the page requested again, and the page reports again.
    requests, reports = len(session.requests("/premiere")), len(session.reports())
    session.key(window, "ctrl+r")
    session.wait_for_page(SITE + "/premiere", after=reports)
    check(len(session.requests("/premiere")) == requests + 1, "Control+R did not reload the page once")

    # History: back to the first page, then forward again.
    session.go(SITE + "/seconde")
    reports = len(session.reports())
    session.key(window, "ctrl+bracketleft")
    session.wait_for_page(SITE + "/premiere", after=reports)
    reports = len(session.reports())
    session.key(window, "ctrl+bracketright")
    session.wait_for_page(SITE + "/seconde", after=reports)

    # Zoom, as the page measures its own width in CSS pixels.
    session.go(SITE + "/mesure")
    base = session.wait_for(lambda: widths(session), "the page's width")[-1]

    def zoom_to(keys, factor):
        expect_zoom(session, window, base, keys, factor)

    zoom_to("ctrl+equal", 1.1)
    zoom_to("ctrl+equal", 1.1 * 1.1)
    zoom_to("ctrl+minus", 1.1)
    zoom_to("ctrl+0", 1.0)
    zoom_to("ctrl+minus", 1 / 1.1)
    zoom_to("ctrl+0", 1.0)

    # Quit.
    session.key(window, "ctrl+q")
    session.wait_for(lambda: session.app.poll() is not None, "the application to end", 15)
    check(session.app.returncode == 0, "Control+Q ended with status %s" % session.app.returncode)


def scenario_zoom_keys_of_the_keypad_and_the_plus_character(session):
    """Control with "+" (Shift+=), and the keypad's +, - and 0 with Control (0 is Insert when
    NumLock is off), zoom like the menu's own shortcuts, pressed inside the web content."""
    measure_page(session)
    window = start(session, "en", SITE + "/mesure")
    base = session.wait_for(lambda: widths(session), "the page's width")[-1]
    session.click_window(window)

    def zoom_to(keys, factor):
        expect_zoom(session, window, base, keys, factor)

    for keys, factor in (("ctrl+plus", 1.1), ("ctrl+KP_Add", 1.1 * 1.1), ("ctrl+KP_Subtract", 1.1),
                         ("ctrl+KP_0", 1.0), ("ctrl+minus", 1 / 1.1), ("ctrl+KP_Insert", 1.0)):
        zoom_to(keys, factor)


def scenario_menu_bar_english_and_home_while_minimised(session):
    """The English bar (photographed); Control+Shift+H while the window is minimised restores it on the start
    page, which goes on to the site's root."""
    # GTK reads core X events here, so that a key sent to the minimised window itself reaches it.
    window = start(session, "en", SITE + "/ailleurs", env={"GDK_CORE_DEVICE_EVENTS": "1"})
    photograph_menus(session, window, "en")

    session.xdotool("windowminimize", "--sync", window)
    session.wait_for(lambda: window not in session.windows(), "the window minimised", 10)
    probes, reports = len(session.requests("/icon.svg")), len(session.reports())
    # The key goes to the minimised window itself: nothing else is activated first.
    session.xdotool("key", "--window", window, "ctrl+shift+h")
    session.wait_for(lambda: window in session.windows(), "the window restored", 10)
    session.wait_for_page(SITE + "/", after=reports)
    check(len(session.requests("/icon.svg")) > probes, "the start page was not shown")


# --- Paste my sign-in link

def paste(session, window, text=None, kind="text/plain;charset=utf-8"):
    session.set_clipboard(text, kind)
    session.key(window, "ctrl+shift+v")


@displays("x11", "wayland")
def scenario_paste_sign_in_link(session):
    """Control+Shift+V with a site link alone, wrapped in <> or in quotes, with a sentence;
    Control+V stays the page's own paste; a Supabase link opens without the start page."""
    window = start(session, "fr", SITE + "/depart")
    for text, link in [
        (SITE + "/auth/confirm?token=un&type=magiclink#haut\n", SITE + "/auth/confirm?token=un&type=magiclink#haut"),
        ("<" + SITE + "/compte?onglet=2>", SITE + "/compte?onglet=2"),
        ("\u00ab \"" + SITE + "/lien-guillemets\" \u00bb", SITE + "/lien-guillemets"),
        ("Votre lien : 'http://localhost:8443/x' puis " + SITE + "/deuxieme", SITE + "/deuxieme"),
    ]:
        probes, reports = len(session.requests("/icon.svg")), len(session.reports())
        paste(session, window, text)
        session.wait_for_page(link, after=reports)
        check(len(session.requests("/icon.svg")) > probes, "no start page before " + link)
        check(not dialog_windows(session, window), "a dialog appeared for " + link)

    # Control+V is the page's paste into its focused field.
    session.site.answer("/champ", lambda: (200, page(
        "Champ", "<input id='champ' autofocus style='font-size:40px;width:90%'><script>"
        "document.getElementById('champ').addEventListener('input', function (e) {"
        " new Image().src = '/saisie?v=' + encodeURIComponent(e.target.value); });</script>"),
        "text/html; charset=utf-8"))
    session.go(SITE + "/champ")
    if session.display.has_pointer:  # the field has the focus of its own (autofocus) anyway
        session.click_window(window, 300, 50)
    session.set_clipboard("coll\u00e9 ici")
    session.key(window, "ctrl+v")
    session.wait_for(lambda: any(entry["query"].get("v") == "coll\u00e9 ici" for entry in session.requests("/saisie")),
                     "the field to receive the clipboard's text", 10)

    # The Supabase project's own page goes straight into the window: no start page, no dialog.
    # (Its host is not reachable here; what counts is that the window tried it directly.)
    probes = len(session.requests("/icon.svg"))
    paste(session, window, SUPABASE + "/auth/v1/verify?token=abc&type=magiclink")
    session.settle(3)
    check(len(session.requests("/icon.svg")) == probes, "the start page was shown for the Supabase link")
    check(not dialog_windows(session, window), "a dialog appeared for the Supabase link")
    check(session.records_of("browser") == [], "the browser was given %r" % session.records_of("browser"))
    # The site page is gone from the window: it no longer follows the site's instructions.
    reports = len(session.reports())
    session.site.go(SITE + "/encore")
    session.settle(3)
    check(len(session.reports()) == reports, "the window stayed on the site page")


@displays("x11", "wayland")
def scenario_paste_without_link_explains_in_french(session):
    """A foreign link, a picture and an empty clipboard each give the French explanation,
    and the window stays where it was."""
    window = start(session, "fr", SITE + "/reste")
    picture = subprocess.run(["convert", "-size", "4x4", "xc:red", "png:-"], capture_output=True).stdout
    for name, data, kind in [("foreign", "https://etranger.example/auth?x=1", "text/plain;charset=utf-8"),
                             ("capitals", "HTTPS://localhost:8443/x", "text/plain;charset=utf-8"),
                             ("picture", picture, "image/png"),
                             ("empty", None, "text/plain;charset=utf-8")]:
        reports = len(session.reports())
        paste(session, window, data, kind)
        check_dialog(session, window, "fr", "dialog-fr-" + name)
        check(len(session.reports()) == reports, "the page changed after the %s clipboard" % name)
    check(session.records_of("browser") == [], "the browser was given %r" % session.records_of("browser"))


def scenario_paste_without_link_explains_in_english(session):
    window = start(session, "en", SITE + "/rest")
    paste(session, window, "nothing to see here")
    check_dialog(session, window, "en", "dialog-en")


# --- New site build

def build_pages(session, build):
    """/app shows a site page whose scripts come from /_next/static/ under the current build."""
    def app_page():
        tags = ('<script src="/_next/static/chunks/main-%s.js"></script>'
                '<script src="https://localhost:8443/_next/static/chunks/pages/app-%s.js"></script>'
                % (build["id"], build["id"]))
        return 200, page("App", tags + "<p>build " + build["id"] + "</p>"), "text/html; charset=utf-8"
    session.site.answer("/app", app_page)
    for identifier in ("a1", "b2"):
        for path in ("/_next/static/chunks/main-%s.js", "/_next/static/chunks/pages/app-%s.js"):
            session.site.answer(path % identifier, lambda: (200, b"", "text/javascript"))


def away(session, window, seconds):
    """The user leaves the window (it loses the focus) and comes back after `seconds`."""
    session.leave(window)
    time.sleep(seconds)
    session.come_back(window)


@displays("x11", "wayland")
def scenario_new_build_reloads_after_a_minute_away(session):
    """Away for a little over 60 seconds while the site publishes a new build: on return the
    page fetches itself once, sees a script path it lacks, and reloads."""
    build = {"id": "a1"}
    build_pages(session, build)
    window = start(session, "fr", SITE + "/app")
    requests, reports = len(session.requests("/app")), len(session.reports())
    build["id"] = "b2"
    away(session, window, 62)
    session.wait_for_page(SITE + "/app", after=reports, timeout=15)
    check(len(session.requests("/app")) == requests + 2, "expected one check and one reload, got %d requests"
          % (len(session.requests("/app")) - requests))


def scenario_unchanged_build_is_checked_once_without_reload(session):
    """Away for a little over 60 seconds with no new build: one fetch of the page, no reload;
    then a short absence after a change of build does nothing at all."""
    build = {"id": "a1"}
    build_pages(session, build)
    window = start(session, "fr", SITE + "/app")
    requests, reports = len(session.requests("/app")), len(session.reports())
    away(session, window, 61)
    session.wait_for(lambda: len(session.requests("/app")) > requests, "the page's check", 15)
    session.settle(3)
    check(len(session.requests("/app")) == requests + 1, "more than one request for the page")
    check(len(session.reports()) == reports, "the page reloaded without a new build")

    build["id"] = "b2"
    away(session, window, 20)
    session.settle(3)
    check(len(session.requests("/app")) == requests + 1, "a short absence fetched the page")
    check(len(session.reports()) == reports, "a short absence reloaded the page")


def scenario_no_reload_while_typing_or_for_a_non_html_answer(session):
    """After a new build and over a minute away: with text in the focused field the page is
    not even fetched; an answer that is not HTML is fetched once and changes nothing."""
    build = {"id": "a1", "type": "text/html; charset=utf-8"}

    def scripts():
        return ('<script src="/_next/static/chunks/main-%s.js"></script>' % build["id"])

    session.site.answer("/formulaire", lambda: (200, page(
        "Formulaire", scripts() + "<input id='champ' autofocus style='font-size:40px;width:90%'>"),
        "text/html; charset=utf-8"))
    session.site.answer("/texte", lambda: (200, page("Texte", scripts()), build["type"]))
    for identifier in ("a1", "b2"):
        session.site.answer("/_next/static/chunks/main-%s.js" % identifier, lambda: (200, b"", "text/javascript"))
    window = start(session, "fr", SITE + "/formulaire")

    session.click_window(window, 300, 50)
    session.xdotool("type", "--delay", "50", "bonjour")
    requests, reports = len(session.requests("/formulaire")), len(session.reports())
    build["id"] = "b2"
    away(session, window, 61)
    session.settle(4)
    check(len(session.requests("/formulaire")) == requests, "the page was fetched while the user was typing")
    check(len(session.reports()) == reports, "the page reloaded while the user was typing")

    build["id"] = "a1"
    session.go(SITE + "/texte")
    requests, reports = len(session.requests("/texte")), len(session.reports())
    build["id"], build["type"] = "b2", "text/plain; charset=utf-8"
    away(session, window, 61)
    session.wait_for(lambda: len(session.requests("/texte")) > requests, "the page's check", 15)
    session.settle(3)
    check(len(session.requests("/texte")) == requests + 1, "more than one request for the page")
    check(len(session.reports()) == reports, "the page reloaded on an answer that is not HTML")
