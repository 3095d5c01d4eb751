"""Windows scenarios: the real shell under Wine against the scripted engine. Each function
scenario_NAME(session) is one CTest test, windows.engine.NAME.

The engine records every call the shell makes (session.calls(), session.all_calls); the
scenarios raise the engine's events through its channel (session.ask()). What the program
hands to the system goes to a recorder (session.handed_out()).
"""

import base64
import http.client
import os
import subprocess
import urllib.parse

from harness import VK, check

LOCAL = "http://taluvex.localhost"
START = LOCAL + "/index.html"
SITE = "https://taluvex.com"
# The background of the window and of the engine before any page: #0A0D14, opaque.
BACKGROUND = [255, 10, 13, 20]


def started(session, arguments=(), env=None):
    """The program started and ready: its webview made and its first page asked for."""
    session.start(arguments, env)
    session.ask("wait-ready")
    session.calls()
    return session


def index_of(calls, name, predicate=lambda arg: True):
    for index, call in enumerate(calls):
        if call["name"] == name and predicate(call.get("arg")):
            return index
    return None


# --- Start-up


def scenario_start_up_calls(session):
    """Environment first, then the webview dressed (background, settings, hooks, the local
    origin's filter) and the bridge added, and only then the start page."""
    started(session)
    calls = session.all_calls
    names = [call["name"] for call in calls]
    check(names[0] == "CreateCoreWebView2EnvironmentWithOptions", "first call: %s" % names[:3])
    creation = calls[0]["arg"]
    check(creation["browserExecutableFolder"] is None, "browser folder: %r" % creation)
    check(creation["userDataFolder"].lower().endswith("\\appdata\\local\\com.taluvex.desktop"),
          "user data folder: %r" % creation["userDataFolder"])
    options = creation["options"]
    check(options["TargetCompatibleBrowserVersion"], "no target version: %r" % options)
    check(options["AllowSingleSignOnUsingOSPrimaryAccount"] is False, "single sign-on: %r" % options)

    navigate = index_of(calls, "Navigate")
    check(calls[navigate]["arg"] == START, "first page: %r" % calls[navigate])
    bridge = index_of(calls, "AddScriptToExecuteOnDocumentCreated")
    check(bridge is not None and bridge < navigate, "the bridge is added after the first page: %s" % names)
    script = calls[bridge]["arg"]
    check(script.startswith("if (window === window.top) {") and "taluvex" in script.lower(),
          "bridge script: %r" % script[:200])
    for name, value in (("put_DefaultBackgroundColor", BACKGROUND), ("put_IsZoomControlEnabled", False),
                        ("put_AreHostObjectsAllowed", False), ("put_IsWebMessageEnabled", False),
                        ("put_IsVisible", True)):
        index = index_of(calls, name)
        check(index is not None and index < navigate and calls[index]["arg"] == value,
              "%s before the first page: %r" % (name, calls[index] if index is not None else None))
    for hook in ("add_NavigationStarting", "add_NavigationCompleted", "add_NewWindowRequested", "add_ProcessFailed",
                 "add_WebResourceRequested", "add_DownloadStarting", "add_AcceleratorKeyPressed"):
        index = index_of(calls, hook)
        check(index is not None and index < navigate, "%s before the first page: %s" % (hook, names))
    filters = [call["arg"]["uri"] for call in calls[:navigate]
               if call["name"].startswith("AddWebResourceRequestedFilter")]
    # Every address under the local name, whatever its port or scheme: the program answers or
    # refuses each, so none reaches the network.
    check(filters == ["*taluvex.localhost*"], "the local origin's filter: %r" % filters)
    unimplemented = [call["name"] for call in calls if call.get("arg") == "E_NOTIMPL"]
    check(not unimplemented, "calls the engine does not implement: %r" % unimplemented)
    # The start page itself, once loaded, sends the window nowhere.
    session.settle()
    check(session.calls_named("Navigate") == [START], "pages asked for: %r" % session.calls_named("Navigate"))


def scenario_engine_languages(session):
    """The engine's languages follow the user's: the first names the engine's own UI language,
    the list its pages' Accept-Language."""
    cases = [("fr_CA.UTF-8", "fr-CA", "--accept-lang=fr-CA"),
             ("de_DE.UTF-8", "de-DE", "--accept-lang=de-DE"),
             ("en_GB.UTF-8", "en-GB", "--accept-lang=en-GB")]
    for locale, language, arguments in cases:
        session.start(env={"LANG": locale})
        session.ask("wait-ready")
        options = session.calls()[0]["arg"]["options"]
        check(options["Language"] == language, "%s: language %r" % (locale, options))
        check(options["AdditionalBrowserArguments"] == arguments, "%s: arguments %r" % (locale, options))
        session.key(VK["Q"], "ctrl")
        check(session.wait_ended() == 0, "%s: the program did not end cleanly" % locale)
        session.stop()
        session.all_calls = []


def scenario_background_before_the_first_paint(session):
    """No white flash: the background reaches the engine before the environment exists."""
    started(session)
    colour = session.all_calls[0]["arg"]["WEBVIEW2_DEFAULT_BACKGROUND_COLOR"]
    check(colour is not None, "WEBVIEW2_DEFAULT_BACKGROUND_COLOR is not set when the environment is made")
    value = int(colour[2:] if colour.lower().startswith("0x") else colour, 16)
    check(value == int("".join("%02X" % part for part in BACKGROUND), 16), "background: %r" % colour)


def scenario_engine_own_ui_stays_out(session):
    """Pinch zoom and the engine's own accelerator keys are off; the program owns the zoom."""
    started(session)
    settings = {call["name"]: call.get("arg") for call in session.all_calls if call["name"].startswith("put_")}
    check(settings.get("put_IsPinchZoomEnabled") is False, "pinch zoom is left on")
    check(settings.get("put_AreBrowserAcceleratorKeysEnabled") is False,
                "the engine's accelerator keys are left on")


# --- The navigation policy

FOREIGN = "https://etranger.example/page?x=1"
PKCE = ("https://taluvexprojet.supabase.co/auth/v1/authorize?provider=google"
        "&redirect_to=taluvex%3A%2F%2Fauth&code_challenge=abc&code_challenge_method=s256")


def on_site_page(session, address=SITE + "/fr/accueil"):
    started(session)
    check(session.navigate(address) is False, "the site page was refused")
    return address


def handed_after(session, before, count, what):
    """Waits for `count` more hand-outs after the first `before`, then a moment for any extra."""
    if count:
        session.wait_for(lambda: len(session.handed_out()) >= before + count, what)
    session.settle(1.5)
    return session.handed_out()[before:]


def scenario_navigation_policy(session):
    """Each main-frame navigation: shown, handed to the browser or mail program, or refused.
    What is shown but not the site's (another host, plain http) goes to the browser and the
    window comes back to the last site page."""
    last = on_site_page(session)
    www = "https://www.taluvex.com/fr/aide"
    cases = [
        # address, user, cancelled, handed out, the window brought back to
        (SITE + "/fr/compte", True, False, [], None),
        (www, True, False, [], None),
        (FOREIGN, True, False, [("browser", FOREIGN)], www),
        ("http://exemple.org/", True, False, [("browser", "http://exemple.org/")], www),
        ("mailto:aide@taluvex.com?subject=Bonjour", True, True, [("mail", "mailto:aide@taluvex.com?subject=Bonjour")],
         None),
        (PKCE, True, True, [("browser", PKCE)], None),
        ("https://taluvexprojet.supabase.co/auth/v1/authorize?provider=google", False, False, [], None),
        ("https://accounts.google.com/o/oauth2/v2/auth?client_id=1", False, False, [], None),
        ("https://appleid.apple.com/auth/authorize", False, False, [], None),
        ("file:///C:/windows/win.ini", True, True, [], None),
        ("ftp://exemple.org/fichier", True, True, [], None),
        ("taluvex://auth/callback?code=1", True, True, [], None),
        ("about:blank", False, False, [], None),
        (START, False, False, [], None),
    ]
    for address, user, cancelled, handed, back in cases:
        before = len(session.handed_out())
        mark = session.mark()
        check(session.navigate(address, user=user) is cancelled, "%s: cancelled should be %s" % (address, cancelled))
        if back:
            session.wait_for_call("Navigate", lambda arg: arg == back, after=mark, what=address + ": the way back")
        got = handed_after(session, before, len(handed), address)
        check(got == handed, "%s: handed out %r" % (address, got))
        if not back:
            navigations = [call.get("arg") for call in session.all_calls[mark:] if call["name"] == "Navigate"]
            check(navigations == [], "%s: the window was sent to %r" % (address, navigations))
    check(last, "")


def scenario_same_foreign_link_twice_opens_twice(session):
    """A link the user clicks twice opens twice; a page sending itself abroad twice, once."""
    on_site_page(session)
    before = len(session.handed_out())
    session.navigate(FOREIGN, user=False)
    session.navigate(FOREIGN, user=False)
    check(handed_after(session, before, 1, "the first hand-out") == [("browser", FOREIGN)],
          "a page's own navigations: %r" % session.handed_out()[before:])
    before = len(session.handed_out())
    session.navigate(FOREIGN, user=True)
    got = handed_after(session, before, 0, "the link clicked")
    check(got == [("browser", FOREIGN)], "a link clicked again is not reopened (%r)" % got)
    # A redirect keeps the navigation's user mark.
    other = "https://autre.example/suite"
    before = len(session.handed_out())
    session.navigate(SITE + "/lien", user=True, complete=False)
    session.navigate(other, redirect=True)
    session.navigate(SITE + "/lien", user=True, complete=False)
    session.navigate(other, redirect=True)
    got = handed_after(session, before, 2, "the redirected links")
    check(got == [("browser", other)] * 2, "redirected links: %r" % got)


def scenario_local_name_on_another_port_stays_off_the_network(session):
    """Another port, scheme or host of the local name is refused by the program itself (403),
    whatever the request: never asked of the machine. The local origin is answered."""
    started(session)
    check(session.ask("fetch", uri=START)["status"] == 200, "the start page is not answered")
    for address in ("http://taluvex.localhost:8080/index.html", "http://autre.taluvex.localhost/index.html",
                    "https://taluvex.localhost/index.html", "http://taluvex.localhost./index.html",
                    "ws://taluvex.localhost:9000/canal"):
        for context in ("document", "script", "fetch", "image"):
            answer = session.ask("fetch", uri=address, context=context)
            check(answer.get("status") == 403, "%s (%s): %r" % (address, context, answer))


# --- New windows


def scenario_new_window_requests(session):
    """A window the user asked for: a site page replaces the window's page, another address goes
    to the browser, about:blank does nothing; never a window of the engine's."""
    on_site_page(session)
    cases = [(SITE + "/fr/nouvelle", SITE + "/fr/nouvelle", []),
             ("https://www.taluvex.com/fr/autre", "https://www.taluvex.com/fr/autre", []),
             (FOREIGN, None, [("browser", FOREIGN)]),
             ("mailto:aide@taluvex.com", None, [("mail", "mailto:aide@taluvex.com")]),
             ("about:blank", None, [])]
    for address, shown, handed in cases:
        before = len(session.handed_out())
        mark = session.mark()
        answer = session.ask("new-window", uri=address, user=True)
        check(answer["handled"] and not answer["window"], "%s: %r" % (address, answer))
        if shown:
            session.wait_for_call("Navigate", lambda arg: arg == shown, after=mark, what=address)
        got = handed_after(session, before, len(handed), address)
        check(got == handed, "%s: handed out %r" % (address, got))
        navigations = [call.get("arg") for call in session.all_calls[mark:] if call["name"] == "Navigate"]
        check(navigations == ([shown] if shown else []), "%s: navigations %r" % (address, navigations))


def scenario_pop_ups_nobody_clicked_go_nowhere(session):
    on_site_page(session)
    for address in (FOREIGN, SITE + "/fr/pub"):
        before = len(session.handed_out())
        mark = session.mark()
        answer = session.ask("new-window", uri=address, user=False)
        check(answer["handled"], "%s: not handled, the engine would open it: %r" % (address, answer))
        got = handed_after(session, before, 0, address)
        navigations = [call.get("arg") for call in session.all_calls[mark:] if call["name"] == "Navigate"]
        check(got == [] and navigations == [],
                    "%s: handed out %r, window sent to %r" % (address, got, navigations))


# --- Menu shortcuts, zoom, back and forward

STEP_IN = 1.1
STEP_OUT = 1 / 1.1


def scenario_menu_shortcuts(session):
    """Every program shortcut from the web content, as the engine reports it: reload, back and
    forward through the page's history, home; other keys are left to the page."""
    on_site_page(session)
    cases = [
        ((VK["R"], "ctrl"), "Reload", None),
        ((VK["OEM_4"], "ctrl"), "ExecuteScript", "history.back()"),
        ((VK["OEM_6"], "ctrl"), "ExecuteScript", "history.forward()"),
        ((VK["H"], "ctrl", "shift"), "Navigate", START),
    ]
    for chord, name, argument in cases:
        mark = session.mark()
        check(session.key(*chord) is True, "%r was not taken" % (chord,))
        got = session.wait_for_call(name, after=mark, what="%s after %r" % (name, chord))
        check(argument is None or got == argument, "%r: %s(%r)" % (chord, name, got))
    # Keys that are no shortcut of the program are left to the page.
    for chord in ((VK["R"],), (VK["Q"], "shift"), (VK["P"], "ctrl"), (VK["F"], "ctrl"), (VK["F12"],),
                  (VK["I"], "ctrl", "shift"), (VK["R"], "alt")):
        check(session.key(*chord) is False, "%r was taken" % (chord,))


# The Edit menu's entries (in either language of the program) and their keys; the program types
# the key with Control to the page.
EDITING = [(("Cut", "Couper"), "X"), (("Copy", "Copier"), "C"), (("Paste", "Coller"), "V"),
           (("Select All", "Tout sélectionner"), "A")]
CONTROL_KEYS = (0x11, 0xA2)  # VK_CONTROL, or the left one as the keyboard hook may name it


def typed(session, after):
    """The keystrokes the program synthesized since call `after`: (key, up, window in front)."""
    session.calls()
    return [("ctrl" if call["arg"]["vk"] in CONTROL_KEYS else chr(call["arg"]["vk"]), call["arg"]["up"],
             call["arg"]["foreground"]) for call in session.all_calls[after:] if call["name"] == "input"]


def choose(session, labels):
    """Chooses the menu entry with one of these labels, as the user would."""
    for label in labels:
        chosen = session.ask("menu", label=label)
        if chosen["sent"]:
            return
    check(False, "no entry %r among %r" % (labels, chosen.get("entries")))


def scenario_edit_menu_acts_on_the_page(session):
    """Each Edit entry chosen from the menu types its key to the page, only when the window is
    in front and the webview has the focus; its shortcut is the page's own and the program
    types nothing for it."""
    on_site_page(session)
    check(session.ask("foreground", window="main")["foreground"] == "TaluvexWindow", "the window is not in front")
    session.ask("focus", webview=True)
    for label, key in EDITING:
        mark = session.mark()
        check(session.key(VK[key], "ctrl") is False, "Ctrl+%s was taken from the page" % key)
        choose(session, label)
        session.wait_for(lambda: len(typed(session, mark)) >= 4, "the keys of %s" % label[0])
        session.settle(0.5)
        window = "TaluvexWindow"
        got = typed(session, mark)
        check(got == [("ctrl", False, window), (key, False, window), (key, True, window), ("ctrl", True, window)],
              "%s typed %r" % (label, got))
    # The focus elsewhere in the window (and the webview unable to take it), or another
    # program's window in front: nothing is typed anywhere.
    for front, focused in (("main", False), ("other", True)):
        session.ask("foreground", window=front)
        session.ask("focus", webview=focused, movable=focused)
        for label, _ in EDITING:
            mark = session.mark()
            choose(session, label)
            session.settle(1)
            check(typed(session, mark) == [], "%s with %s in front, webview focused %s: typed %r"
                  % (label, front, focused, typed(session, mark)))


def scenario_view_menu_entries(session):
    """The View menu's entries chosen with the mouse (WM_COMMAND) do what their shortcuts do."""
    on_site_page(session)
    cases = [(("Reload Page", "Recharger la page"), "Reload", None),
             (("Back", "Page précédente"), "ExecuteScript", "history.back()"),
             (("Forward", "Page suivante"), "ExecuteScript", "history.forward()"),
             (("Zoom In", "Agrandir le texte"), "put_ZoomFactor", STEP_IN),
             (("Actual Size", "Taille réelle"), "put_ZoomFactor", 1.0),
             (("Home", "Accueil"), "Navigate", START)]
    for labels, name, argument in cases:
        mark = session.mark()
        choose(session, labels)
        got = session.wait_for_call(name, after=mark, what="%s after %s" % (name, labels[0]))
        check(argument is None or got == argument, "%s: %s(%r)" % (labels[0], name, got))


def scenario_zoom_values_and_bounds(session):
    """Zoom in 9 times stops at 2, zoom out stops at 0.6, each step multiplies exactly; the
    keypad and Ctrl+Shift+= do the same; Ctrl+0 comes back to 1."""
    on_site_page(session)
    expected = []
    zoom = 1.0
    presses = ([(VK["OEM_PLUS"], "ctrl")] * 4 + [(VK["ADD"], "ctrl"), (VK["OEM_PLUS"], "ctrl", "shift")] * 3 +
               [(VK["OEM_MINUS"], "ctrl")] * 8 + [(VK["SUBTRACT"], "ctrl")] * 6 + [(VK["0"], "ctrl")] +
               [(VK["SUBTRACT"], "ctrl"), (VK["NUMPAD0"], "ctrl")])
    mark = session.mark()
    for chord in presses:
        if chord[0] in (VK["OEM_PLUS"], VK["ADD"]):
            zoom = min(zoom * STEP_IN, 2.0)
        elif chord[0] in (VK["OEM_MINUS"], VK["SUBTRACT"]):
            zoom = max(zoom * STEP_OUT, 0.6)
        else:
            zoom = 1.0
        expected.append(zoom)
        check(session.key(*chord) is True, "%r was not taken" % (chord,))
    session.wait_for(lambda: len(session.calls_named("put_ZoomFactor")) >= len(expected), "every zoom")
    got = [call["arg"] for call in session.all_calls[mark:] if call["name"] == "put_ZoomFactor"]
    check(got == expected, "zoom factors %r, expected %r" % (got, expected))
    check(max(got) == 2.0 and min(got) == 0.6, "bounds: %r" % got)


def scenario_shortcut_held_down_opens_one_dialog(session):
    """Key auto-repeat never repeats a shortcut that opens a dialog: the repeats are the
    program's (the page never sees them) but choose nothing."""
    on_site_page(session)
    set_clipboard(session, "pas de lien ici")
    check(session.key(VK["V"], "ctrl", "shift"), "paste not taken")
    for _ in range(3):
        check(session.key(VK["V"], "ctrl", "shift", repeat=True), "a repeat was left to the page")
    session.wait_for(lambda: dialogs(session), "the explanation")
    session.settle(1.5)
    shown = dialogs(session)
    for dialog in shown:
        session.ask("press", title=dialog["title"], button="OK")
    check(len(shown) == 1, "a held key opened %d dialogs" % len(shown))


# --- Dialogs and the clipboard


def dialogs(session):
    """The dialogs the program shows (not its main window)."""
    return [window for window in session.ask("windows")["windows"] if window["class"] == "#32770"]


def set_clipboard(session, text):
    """Puts `text` on Wine's clipboard, as another program would."""
    check(session.ask("set-clipboard", text=text)["ok"], "the clipboard could not be set")


def start_page_for(page):
    """The start page that leads on to `page`, as the program asks for it."""
    return START + "?" + urllib.parse.urlencode({"vers": page})


# --- Deep links, paste, downloads


def scenario_deep_link_from_a_second_launch(session):
    """A second launch with a link hands it to the running program and ends: the window goes
    to the start page on the way to the link's site page (query kept, fragment dropped)."""
    on_site_page(session)
    mark = session.mark()
    status = session.run_second(["taluvex://compte/profil?onglet=2&nom=%C3%A9l%C3%A8ve#partie"])
    check(status == 0, "the second launch ended with %d" % status)
    expected = start_page_for(SITE + "/compte/profil?onglet=2&nom=%C3%A9l%C3%A8ve")
    session.wait_for_call("Navigate", lambda arg: arg == expected, after=mark, what="the link's page")
    # A plain second launch only brings the window forward.
    mark = session.mark()
    check(session.run_second() == 0, "the plain second launch failed")
    session.settle()
    session.calls()
    check(all(call["name"] != "Navigate" for call in session.all_calls[mark:]), "a plain second launch navigated")
    check(session.app.poll() is None, "the first instance ended")


def scenario_deep_link_brings_a_hidden_window_back(session):
    """A link handed over while the window is minimised or hidden brings the window back and
    goes on to the link's page."""
    on_site_page(session)
    for state in ("minimize", "hide"):
        check(session.ask("show-window", state=state)["ok"], "no window to " + state)
        shown = session.ask("window-state")
        check(shown["minimized"] if state == "minimize" else not shown["visible"], "%s: %r" % (state, shown))
        mark = session.mark()
        check(session.run_second(["taluvex://compte/retour-" + state]) == 0, "the second launch failed")
        expected = start_page_for(SITE + "/compte/retour-" + state)
        session.wait_for_call("Navigate", lambda arg: arg == expected, after=mark, what="the link's page")
        session.wait_for(lambda: session.ask("window-state") == {"visible": True, "minimized": False},
                         "the window back after " + state)


def scenario_deep_link_during_a_slow_start(session):
    """A link handed over before the window exists is acted on once it does."""
    session.start(env={"TALUVEX_TEST_ENGINE_HOLD": "1"})
    session.settle(1.0)
    status = session.run_second(["taluvex://compte/attente"])
    check(status == 0, "the second launch ended with %d" % status)
    session.ask("release")
    session.ask("wait-ready")
    expected = start_page_for(SITE + "/compte/attente")
    try:
        session.wait_for_call("Navigate", lambda arg: arg == expected, what="the link's page", timeout=10)
        kept = True
    except AssertionError:
        kept = False
    check(kept, "the link handed over during the start was lost: %r" % session.calls_named("Navigate"))


def scenario_paste_sign_in_link(session):
    """Ctrl+Shift+V: a site link on the clipboard goes through the start page; anything else
    gets the explanation, and the window stays."""
    on_site_page(session)
    for text, link in [
        (SITE + "/auth/confirm?token=un&type=magiclink#haut\n", SITE + "/auth/confirm?token=un&type=magiclink#haut"),
        ("<" + SITE + "/compte?onglet=2>", SITE + "/compte?onglet=2"),
        ("Votre lien : " + SITE + "/deuxieme", SITE + "/deuxieme"),
    ]:
        set_clipboard(session, text)
        mark = session.mark()
        check(session.key(VK["V"], "ctrl", "shift"), "paste not taken")
        session.wait_for_call("Navigate", lambda arg: arg == start_page_for(link), after=mark, what=link)
        check(not dialogs(session), "a dialog for %r" % text)
    for text in ("https://etranger.example/auth?x=1", "rien ici", ""):
        set_clipboard(session, text)
        mark = session.mark()
        check(session.key(VK["V"], "ctrl", "shift"), "paste not taken")
        shown = session.wait_for(lambda: dialogs(session), "the explanation for %r" % text)
        check(len(shown) == 1 and shown[0]["texts"], "explanation: %r" % shown)
        check(session.ask("press", title=shown[0]["title"], button="OK")["pressed"], "no OK button: %r" % shown)
        session.wait_for(lambda: not dialogs(session), "the explanation to close")
        session.calls()
        check(all(call["name"] != "Navigate" for call in session.all_calls[mark:]), "the window moved for %r" % text)
    check(session.handed_out() == [], "handed out: %r" % session.handed_out())


def unix_path(session, path):
    """A C: path of the prefix, on this side."""
    check(path[:3].upper() == "C:\\", "not on drive C: %r" % path)
    return os.path.join(session.prefix, "drive_c", *path[3:].split("\\"))


def scenario_download_shown_in_its_folder(session):
    """A download goes to the Downloads folder under a free name, with no engine indicator, and
    once complete its folder opens; an interrupted one opens nothing."""
    on_site_page(session)
    name = "rapport-%d.pdf" % os.getpid()
    first = session.ask("download", uri=SITE + "/fichiers/" + name + "?v=1")
    check(first["handled"] and not first["cancel"], "download: %r" % first)
    check(first["path"].lower().endswith("\\downloads\\" + name), "path: %r" % first["path"])
    target = unix_path(session, first["path"])
    try:
        session.ask("download-state", state="completed")
        check(os.path.exists(target), "the file is not at " + target)
        folder = session.wait_for(
            lambda: [w for w in session.ask("windows", all=True)["windows"] if w["class"] == "ExplorerWClass"],
            "the folder window")
        session.ask("close-window", **{"class": "ExplorerWClass", "title": folder[0]["title"]})
        # The same name again: a free one beside it; interrupted, nothing opens.
        second = session.ask("download", uri=SITE + "/fichiers/" + name)
        check(second["path"].lower().endswith("\\downloads\\" + name[:-4] + " (1).pdf"), "path: %r" % second["path"])
        session.ask("download-state", state="interrupted")
        session.settle(2)
        check(not [w for w in session.ask("windows", all=True)["windows"] if w["class"] == "ExplorerWClass"],
              "a folder opened for the interrupted download")
    finally:
        if os.path.exists(target):
            os.remove(target)


# --- Engine failures and quitting


def scenario_renderer_exit_brings_the_page_back(session):
    page = on_site_page(session)
    mark = session.mark()
    session.ask("process-failed", kind="render-exited")
    session.wait_for_call("Navigate", lambda arg: arg == start_page_for(page), after=mark, what="the start page")


def scenario_browser_exit_recreates_the_webview(session):
    page = on_site_page(session)
    mark = session.mark()
    session.ask("process-failed", kind="browser-exited")
    try:
        session.wait_for_call("CreateCoreWebView2Controller", after=mark, what="a new webview", timeout=10)
        recreated = True
    except AssertionError:
        recreated = False
    check(recreated, "the webview is not made again after the browser process exited")
    session.ask("wait-ready")
    session.wait_for_call("Navigate", lambda arg: arg == start_page_for(page), after=mark, what="the start page")


def scenario_renderer_exits_again_and_again(session):
    """After three renderer exits within a minute the window stays on the start page: its address
    carries arret=1 after the page that the retry button leads back to."""
    page = on_site_page(session)
    back = start_page_for(page)
    asked = []
    for _ in range(5):
        mark = session.mark()
        session.ask("process-failed", kind="render-exited")
        asked.append(session.wait_for_call("Navigate", after=mark, what="the way back"))
        # The page again, as the start page (or the user's retry) brings it.
        session.navigate(page)
    mark = session.mark()
    session.settle(1)
    check(asked == [back, back, back + "&arret=1", back + "&arret=1", back + "&arret=1"],
          "pages asked for: %r" % asked)
    session.calls()
    extra = [call["arg"] for call in session.all_calls[mark:] if call["name"] == "Navigate"]
    check(extra == [], "pages asked for after the last exit: %r" % extra)


def scenario_quit_from_the_menu_key(session):
    """Ctrl+Q ends the program with status 0, the webview closed on the way."""
    on_site_page(session)
    check(session.key(VK["Q"], "ctrl"), "Ctrl+Q not taken")
    check(session.wait_ended() == 0, "the program ended with %s" % session.app.returncode)


# --- The local origin


def linux_answer(base, path):
    """The Linux build's local origin's answer, from its own server (desktop/tools)."""
    connection = http.client.HTTPConnection(base.split("//", 1)[1], timeout=20)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    headers = {name: value for name, value in response.getheaders()
               if name not in ("Content-Length", "Connection")}
    connection.close()
    return response.status, headers, body


def scenario_local_origin_same_as_linux(session):
    """Every asset, an unknown path, a query, a fragment and an escaped path: the same status,
    type, security policy and body as the Linux build answers; each platform's own origin in
    Access-Control-Allow-Origin, and the start page asks to preconnect to the site."""
    server = os.environ.get("TALUVEX_HOST_LOCAL_ORIGIN_SERVER", "")
    check(os.path.exists(server), "no Linux local origin server at %r (build the test preset's local_origin_server)"
          % server)
    linux = subprocess.Popen([server, "0", "--site", SITE], stdout=subprocess.PIPE, text=True)
    try:
        base = linux.stdout.readline().strip()
        started(session)
        start_body = linux_answer(base, "/index.html")[2]
        paths = ["/", "/index.html", "/depart.js", "/depart.css", "/symbole.svg", "/accueil.html", "/accueil",
                 "/accueil/accueil.css", "/accueil/accueil.js", "/accueil/logo.svg", "/accueil/ciel.webp",
                 "/accueil/montagne.webp", "/accueil/figtree.woff2", "/accueil/inter-tight.woff2",
                 "/accueil/dm-mono.woff2", "/absente", "/index.html?retour=1", "/accueil/%61ccueil.css",
                 "/..%2Findex.html", "/INDEX.HTML"]
        for path in paths:
            windows = session.ask("fetch", uri=LOCAL + path)
            check("network" not in windows, "%s: not answered by the program: %r" % (path, windows))
            status, headers, body = linux_answer(base, path)
            check(windows["status"] == status, "%s: status %s, Linux %s" % (path, windows["status"], status))
            check(base64.b64decode(windows["body"]) == body, "%s: the body differs" % path)
            own = dict(windows["headers"])
            check(own.pop("Access-Control-Allow-Origin", None) == LOCAL, "%s: origin %r" % (path, windows["headers"]))
            check(headers.pop("Access-Control-Allow-Origin", None) == "taluvex-app://local", "%s: Linux origin" % path)
            link = own.pop("Link", None)
            check(link == ("<%s>; rel=preconnect" % SITE if body == start_body else None), "%s: Link %r" % (path, link))
            check(own == headers, "%s: headers\n  windows %r\n  linux   %r" % (path, own, headers))
    finally:
        linux.terminate()
        linux.wait()


# --- The window, the end of the session, a failed start


def scenario_window_fits_the_screen(session):
    """The 1280×860 client area is shrunk to a smaller work area, menu bar included, and the
    window centred in it. Wine's display without X (the harness's) is 1024×768."""
    started(session)
    screen = session.ask("screen")
    left, top, right, bottom = screen["work_area"]
    wl, wt, wr, wb = screen["window"]
    scale = screen["dpi"] / 96
    wished = [round(1280 * scale), round(860 * scale)]
    check(screen["client"][0] >= round(380 * scale) and screen["client"][1] >= round(560 * scale),
          "below the minimum: %r" % screen)
    check(wl >= left and wt >= top and wr <= right and wb <= bottom,
          "window %r out of the work area %r" % (screen["window"], screen["work_area"]))
    check(abs((wl - left) - (right - wr)) <= 1 and abs((wt - top) - (bottom - wb)) <= 1,
          "window %r not centred in %r" % (screen["window"], screen["work_area"]))
    # Along each axis: the wished size, or all the work area has.
    for axis, (client, want, size, room) in enumerate(((screen["client"][0], wished[0], wr - wl, right - left),
                                                      (screen["client"][1], wished[1], wb - wt, bottom - top))):
        check(client == want or size == room, "axis %d: client %d, window %d in %d" % (axis, client, size, room))


def scenario_end_of_session_ends_as_quit_does(session):
    """Log-off: the program agrees and ends, with status 0."""
    on_site_page(session)
    session.ask_last("end-session")
    try:
        status = session.app.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    check(status is not None, "the program outlived the end of the session")
    check(status == 0, "ended with %s" % status)


def scenario_failed_webview_creation(session):
    """A webview that cannot be made is tried once more from a new environment, except when
    the engine says its state forbids it: then the start fails, reported, status not 0."""
    cases = [(0x8007139F, False), (0x80004005, True)]  # ERROR_INVALID_STATE, E_FAIL
    for error, retried in cases:
        session.start(env={"TALUVEX_TEST_ENGINE_HOLD": "1"})
        session.ask("fail-next-controller", hresult=error)
        try:
            session.ask("release")
        except AssertionError:
            pass  # the program may end before it answers
        if not retried:
            status = session.wait_ended()
            check(status != 0, "0x%08X: ended with 0" % error)
            check("0x%08X" % error in session.output(), "0x%08X: not reported: %r" % (error, session.output()[-500:]))
        else:
            try:
                session.ask("wait-ready")
                ready = True
            except AssertionError:
                ready = False
            check(ready, "0x%08X: the start failed without a second try" % error)
            session.calls()
            creations = [call for call in session.all_calls if call["name"] == "CreateCoreWebView2EnvironmentWithOptions"]
            check(len(creations) == 2, "0x%08X: environments made: %d" % (error, len(creations)))
            session.key(VK["Q"], "ctrl")
            check(session.wait_ended() == 0, "0x%08X: did not end cleanly" % error)
        session.stop()
        session.all_calls = []


def scenario_freshness_check_after_a_minute_away(session):
    """Back after a minute away the page checks the site's build; after a moment, it does not."""
    on_site_page(session)
    for away, checked in ((2, False), (61, True)):
        # Another test's window taking the focus meanwhile (they share the prefix's desktop)
        # moves the moment the window was left: that round is done again a little later, up to
        # four times.
        for attempt in (1, 2, 3, 4):
            mark = session.mark()
            session.ask("activate", active=False)
            session.settle(away)
            back = session.mark()
            session.ask("activate", active=True)
            session.calls()
            told = [call["arg"] for call in session.all_calls[mark:] if call["name"] == "activation"]
            if told != [False, True]:
                print("round %d after %d s away: the window was told %r; once more" % (attempt, away, told))
                session.settle(5)
                continue
            if checked:  # waited for: a loaded machine can take more than a moment
                session.wait_for_call("ExecuteScript", after=back, what="the check after %d s away" % away)
            session.settle(1.5)
            session.calls()
            break
        check(told == [False, True], "after %d s away, the window was told %r" % (away, told))
        scripts = [call["arg"] for call in session.all_calls[back:] if call["name"] == "ExecuteScript"]
        if checked:
            check(len(scripts) == 1 and SITE in scripts[0], "after %d s away: %r" % (away, scripts))
        else:
            check(scripts == [], "after %d s away: %r" % (away, scripts))
