"""End-to-end scenarios of accessibility: the running window as a screen reader reads it, through
the accessibility bus (accessibilite.py, run in a process of its own with python3-pyatspi), and
the window driven by the keyboard alone (xdotool), focus seen on screen."""

import json
import os
import subprocess
import sys

from harness import ScenarioFailure, ScenarioSkipped, check
from scenarios import SITE

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessibilite.py")
# python3-pyatspi is the system Python's module, whatever Python runs the harness.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
LANGUAGE = {"fr": {"LANG": "fr_FR.UTF-8"}, "en": {"LANG": "en_US.UTF-8"}}
SIGN_IN = {"fr": SITE + "/fr/connexion", "en": SITE + "/en/connexion"}
CONTINUE = {"fr": "Continuer", "en": "Continue"}
RETRY = {"fr": "Réessayer", "en": "Try again"}
OFFLINE = {"fr": "Pas de connexion à Internet", "en": "No Internet connection"}
TITLE = {"fr": "Bienvenue dans Taluvex.", "en": "Welcome to Taluvex."}

# The bar as the bus shows it: each menu, its items with their shortcuts, "---" for a separator.
MENUS = {
    "fr": [
        ("Fichier", [("Quitter Taluvex", "<Primary>q")]),
        ("Compte", [("Coller mon lien de connexion", "<Primary><Shift>v")]),
        ("Édition", [("Couper", "<Primary>x"), ("Copier", "<Primary>c"), ("Coller", "<Primary>v"),
                     ("Tout sélectionner", "<Primary>a")]),
        ("Présentation", [("Accueil", "<Primary><Shift>h"), ("Recharger la page", "<Primary>r"), "---",
                          ("Page précédente", "<Primary>bracketleft"), ("Page suivante", "<Primary>bracketright"),
                          "---", ("Agrandir le texte", "<Primary>equal"), ("Réduire le texte", "<Primary>minus"),
                          ("Taille réelle", "<Primary>0")]),
    ],
    "en": [
        ("File", [("Quit Taluvex", "<Primary>q")]),
        ("Account", [("Paste My Sign-in Link", "<Primary><Shift>v")]),
        ("Edit", [("Cut", "<Primary>x"), ("Copy", "<Primary>c"), ("Paste", "<Primary>v"),
                  ("Select All", "<Primary>a")]),
        ("View", [("Home", "<Primary><Shift>h"), ("Reload Page", "<Primary>r"), "---",
                  ("Back", "<Primary>bracketleft"), ("Forward", "<Primary>bracketright"), "---",
                  ("Zoom In", "<Primary>equal"), ("Zoom Out", "<Primary>minus"), ("Actual Size", "<Primary>0")]),
    ],
}


def require_accessibility_bus():
    found = subprocess.run([PYTHON, "-c", "import pyatspi"], capture_output=True)
    if found.returncode != 0:
        raise ScenarioSkipped("python3-pyatspi is missing (scripts/install-deps installs it): the accessibility "
                              "tree cannot be read")
    if not any(os.path.exists(path) for path in ("/usr/libexec/at-spi-bus-launcher",
                                                  "/usr/lib/at-spi2-core/at-spi-bus-launcher")):
        raise ScenarioSkipped("at-spi2-core is missing (scripts/install-deps installs it): no accessibility bus")


def read(session, *arguments):
    """What accessibilite.py reads of the application's tree, or None when it is not there yet."""
    result = subprocess.run([PYTHON, HELPER, str(session.app.pid), *arguments], env=session.environment(),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("accessibilite.py %s: %s" % (" ".join(arguments), result.stderr[-2000:]))
    return json.loads(result.stdout)


def button(session, name, what, press=False, focused=False):
    """Waits for a push button of that name in the tree (and for it to have the focus, if asked);
    with press, does its action."""
    def ready():
        found = read(session, "trouver", "push button", name)
        return found if found and (found["focused"] or not focused) else None
    found = session.wait_for(ready, what + (", focused" if focused else ""), 40)
    if press:
        found = read(session, "trouver", "push button", name, "--presser")
        check(found and found.get("pressed"), "the action of %r was refused: %r" % (name, found))
    return found


def wait_for_text(session, roles, wanted, what):
    """Waits for an object of one of these roles whose name or text passes wanted: the page's
    tree is still being built when its button appears."""
    seen = []

    def present():
        seen[:] = [pair for role in roles for pair in read(session, "textes", role)]
        return any(wanted((text or name or "").replace("\n", " ").replace("\ufffc", "").strip())
                   for name, text in seen)
    try:
        session.wait_for(present, what, 20)
    except ScenarioFailure as failure:
        raise ScenarioFailure("%s; read %r" % (failure, seen)) from None


def read_the_window(session, language):
    """The menu bar with its names and shortcuts in the session's language; the welcome page's
    heading and Continue, pressed through the bus; offline, the start page's retry, pressed once
    the site answers, which opens the sign-in page."""
    require_accessibility_bus()
    # The desktop session's own setting: programs talk to the accessibility bus.
    session.start_app(env=dict(LANGUAGE[language], NO_AT_BRIDGE=None))
    session.window()

    menus = session.wait_for(lambda: read(session, "menus"), "the menu bar on the accessibility bus", 40)
    check([menu["role"] for menu in menus] == ["menu"] * 4, "menus: %r" % menus)
    read_menus = [(menu["menu"], [entry if entry == "---" else tuple(entry) for entry in menu["entries"]])
                  for menu in menus]
    check(read_menus == MENUS[language], "the menu bar reads\n%r\nnot\n%r" % (read_menus, MENUS[language]))

    found = button(session, CONTINUE[language], "the welcome page's button on the bus", focused=True)
    check(found["focusable"], "Continue cannot take the focus: %r" % found)
    wait_for_text(session, ["heading"], lambda text: text == TITLE[language], "the welcome page's heading")
    button(session, CONTINUE[language], "Continue", press=True)

    # The site does not answer yet: the start page fails and offers to try again.
    button(session, RETRY[language], "the start page's retry button on the bus", focused=True)
    wait_for_text(session, ["status bar", "paragraph"], lambda text: OFFLINE[language] in text,
                  "the start page's offline message")
    session.site.start()
    button(session, RETRY[language], "the retry button", press=True)
    session.wait_for_page(SIGN_IN[language], timeout=30)


def scenario_accessibility_tree_french(session):
    read_the_window(session, "fr")


def scenario_accessibility_tree_english(session):
    read_the_window(session, "en")


# --- The keyboard alone

def colour_pixels(path, colour):
    """How many pixels of the screenshot have this colour, give or take a few steps."""
    rgb = "rgb(%d,%d,%d)" % colour
    result = subprocess.run(["convert", path, "-fuzz", "1.5%", "-fill", "black", "+opaque", rgb, "-fill", "white",
                             "-opaque", rgb, "-format", "%[fx:round(mean*w*h)]", "info:"],
                            capture_output=True, text=True, check=True)
    return int(result.stdout.strip())


GOLD = (135, 108, 46)  # the welcome page's focus ring
WHITE = (255, 255, 255)  # the start page's
RETRY_BUTTON = (201, 151, 90)
# The ring is 2 px around the button, some 600 pixels whatever the language (the welcome page's
# other gold, its small texts and dots, some 120).
RING = 300


def keyboard_alone(session, language, continue_key, retry_key):
    """From launch to the site page with keys only: Continue, focused at once, shows its ring;
    a click away hides it and Tab brings it back; continue_key continues. Offline, the retry button
    is focused with its ring, again reached with Tab, and retry_key opens the sign-in page."""
    session.start_app(env=LANGUAGE[language])
    window = session.window()
    shots = iter(range(100))

    def count(colour):
        return colour_pixels(session.screenshot("%s-%02d" % (language, next(shots)), window), colour)

    def ring_back_with_tab(colour, what):
        focused = count(colour)
        # Away from the button, at the top right of the page: the focus leaves it.
        geometry = session.window_geometry(window)
        session.click_window(window, geometry["WIDTH"] - 30, geometry["HEIGHT"] // 3)
        unfocused = session.wait_for(lambda: (lambda n: n if n < focused - RING else None)(count(colour)),
                                     "%s's ring gone after a click away (%d pixels focused)" % (what, focused), 10)
        session.key(window, "Tab")
        session.wait_for(lambda: count(colour) >= focused - RING // 4,
                         "%s's ring back with Tab (%d focused, %d not)" % (what, focused, unfocused), 10)

    # The welcome page, drawn and focused: its gold ring shows.
    session.wait_for(lambda: count(GOLD) > 2 * RING, "the welcome page with Continue's ring", 40)
    ring_back_with_tab(GOLD, "Continue")
    session.key(window, continue_key)

    # The site is down: the start page fails; its button, drawn, carries a white ring.
    session.wait_for(lambda: count(RETRY_BUTTON) > 2000, "the retry button", 40)
    ring_back_with_tab(WHITE, "the retry button")
    session.site.start()
    session.key(window, retry_key)
    session.wait_for_page(SIGN_IN[language], timeout=30)


def scenario_keyboard_alone_french(session):
    keyboard_alone(session, "fr", "space", "Return")


def scenario_keyboard_alone_english(session):
    keyboard_alone(session, "en", "Return", "space")
