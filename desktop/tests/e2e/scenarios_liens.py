"""End-to-end scenarios of later launches and links of the application's scheme: the running
window folds every later launch in, and a link brings it to the matching site page."""

import os
import signal
import subprocess
import time

from harness import check, displays
from scenarios import SITE, through_welcome


def installed(session):
    """The build installed under the scenario's folder, its desktop entry known to the desktop
    as a package's triggers would make it known; returns the environment that sees it. The
    program the entry starts is wrapped so that each exit status is recorded."""
    prefix = os.path.join(session.work, "installation")
    subprocess.run(["cmake", "--install", session.build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["update-desktop-database", os.path.join(prefix, "share", "applications")], check=True)
    wrappers = os.path.join(session.work, "wrappers")
    os.makedirs(wrappers, exist_ok=True)
    wrapper = os.path.join(wrappers, "taluvex-mac")
    with open(wrapper, "w", encoding="utf-8") as script:
        script.write('#!/bin/sh\n"%s" "$@"\necho $? >> "%s"\n'
                     % (os.path.join(prefix, "bin", "taluvex-mac"), os.path.join(session.records, "exits.log")))
    os.chmod(wrapper, 0o755)
    env = session.environment()
    env["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + ":" + env["XDG_DATA_DIRS"]
    env["PATH"] = wrappers + ":" + env.get("PATH", "/usr/bin:/bin")
    return env


def minimise(session, window):
    session.xdotool("windowminimize", "--sync", window)
    session.wait_for(lambda: window not in session.windows(), "the window minimised", 10)


def check_in_front(session, window):
    session.wait_for(lambda: session.windows() == [window], "the window restored", 10)
    session.wait_for(lambda: session.xdotool("getactivewindow") == window, "the window focused", 10)


def check_page_unchanged(session, reports, probes):
    session.settle(2)
    check(len(session.reports()) == reports, "the page changed: %r" % session.reports()[reports:])
    check(len(session.requests("/icon.svg")) == probes, "the start page was loaded again")


def scenario_link_opened_by_the_desktop_restores_the_window(session):
    """gio open of a link, through the installed desktop entry: the minimised window comes
    back, shows the start page, then the site's /auth/callback?code=abc; the second process
    ends with 0 and no second window exists."""
    session.site.start()
    window = through_welcome(session)
    env = installed(session)
    minimise(session, window)
    before, probes = len(session.reports()), len(session.requests("/icon.svg"))

    subprocess.run(["gio", "open", "taluvex://auth/callback?code=abc"], env=env, check=True, timeout=30)
    report = session.wait_for_page(SITE + "/auth/callback?code=abc", after=before)
    check(report["adresse"] == SITE + "/auth/callback?code=abc", "page: " + report["adresse"])
    check(len(session.requests("/icon.svg")) > probes, "the start page did not come first")
    check_in_front(session, window)
    exits = session.wait_for(lambda: session.records_of("exits"), "the second process's end", 20)
    check(exits == ["0"], "second process statuses: %r" % exits)
    check(session.windows() == [window], "windows: %r" % session.windows())

    # The launcher groups the window under the entry by its X class.
    entry = os.path.join(session.work, "installation", "share", "applications", "com.taluvex.desktop.desktop")
    with open(entry, encoding="utf-8") as desktop_entry:
        wm_class = [line.split("=", 1)[1].strip() for line in desktop_entry if line.startswith("StartupWMClass=")]
    names = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=session.environment(), capture_output=True,
                           text=True).stdout
    check(wm_class and '"%s"' % wm_class[0] in names, "StartupWMClass %r, window %s" % (wm_class, names.strip()))


def scenario_plain_second_launch_only_focuses(session):
    """A later launch without a link brings the minimised window back and changes no page; it
    leaves nothing of its own in the session's runtime folder."""
    session.site.start()
    window = through_welcome(session)
    runtime_before = sorted(os.listdir(session.runtime))
    minimise(session, window)
    reports, probes = len(session.reports()), len(session.requests("/icon.svg"))
    result = session.run_app([], timeout=20)
    check(result.returncode == 0, "second launch ended with %d" % result.returncode)
    check_in_front(session, window)
    check_page_unchanged(session, reports, probes)
    check(sorted(os.listdir(session.runtime)) == runtime_before,
          "runtime folder: %r" % sorted(os.listdir(session.runtime)))
    session.stop_app()
    check(session.app.returncode == 0, "the application ended with %d" % session.app.returncode)


def scenario_three_items_or_another_scheme_only_focus(session):
    """A link followed by another item, or a link of another scheme, only brings the window
    forward."""
    session.site.start()
    window = through_welcome(session)
    for arguments in (["taluvex://compte", "encore"], [SITE + "/compte"], ["mailto:a@b.example"],
                      ["taluvex://x:99999/"]):
        minimise(session, window)
        reports, probes = len(session.reports()), len(session.requests("/icon.svg"))
        result = session.run_app(arguments, timeout=20)
        check(result.returncode == 0, "%r: second launch ended with %d" % (arguments, result.returncode))
        check_in_front(session, window)
        check_page_unchanged(session, reports, probes)
    check(not session.requests("/compte"), "a page was opened: %r" % session.requests("/compte"))


def scenario_link_at_first_launch_opens_plain_start_page(session):
    """A link that starts the program is not acted on: the start page opens the site's root."""
    session.site.start()
    through_welcome(session)
    session.stop_app()
    before = len(session.reports())
    session.start_app(["taluvex://compte?onglet=1"])
    session.wait_for_page(SITE + "/", after=before)
    session.settle(2)
    check(not session.requests("/compte"), "the link was acted on")
    check(all(report["adresse"] == SITE + "/" for report in session.reports()[before:]),
          "pages: %r" % [report["adresse"] for report in session.reports()[before:]])


@displays("x11", "wayland")
def scenario_query_travels_and_fragment_does_not(session):
    """The link's host and path become the site path; its query travels unchanged, its
    fragment does not."""
    session.site.start()
    window = through_welcome(session)
    before = len(session.reports())
    result = session.run_app(["taluvex://compte/profil?onglet=2&nom=%C3%A9l%C3%A8ve#partie"], timeout=20)
    check(result.returncode == 0, "second launch ended with %d" % result.returncode)
    expected = SITE + "/compte/profil?onglet=2&nom=%C3%A9l%C3%A8ve"
    report = session.wait_for_page(expected, after=before)
    check("#" not in report["adresse"], "fragment kept: " + report["adresse"])
    entry = session.requests("/compte/profil")[-1]
    check(entry["query"] == {"onglet": "2", "nom": "élève"}, "query at the site: %r" % entry["query"])
    check(session.windows() == [window], "windows: %r" % session.windows())


def scenario_twenty_launches_at_once(session):
    """Twenty later launches with links at the same moment: one window, every second process
    ends with 0, and the window ends on the page of one of the links."""
    session.site.start()
    window = through_welcome(session)
    before = len(session.reports())
    environment = session.environment()
    pages = {SITE + "/page-%d" % number for number in range(20)}
    launches = [subprocess.Popen([session.program, "taluvex://page-%d" % number], env=environment,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for number in range(20)]
    statuses = []
    for launch in launches:
        _, errors = launch.communicate(timeout=60)
        statuses.append((launch.returncode, errors.decode(errors="replace")[-300:]))
    check(all(status == 0 for status, _ in statuses), "statuses: %r" % statuses)

    def settled_on_a_link():
        time.sleep(3)
        shown = [report["adresse"] for report in session.reports()[before:]]
        seen_now = len(session.reports())
        time.sleep(3)
        return shown and seen_now == len(session.reports()) and shown[-1] in pages
    session.wait_for(settled_on_a_link, "the window settled on a link's page", 90)
    check(session.app.poll() is None, "the application ended")
    check(session.windows() == [window], "windows: %r" % session.windows())


def scenario_later_launch_first_stuck_or_killed(session):
    """A running instance that no longer answers (stopped with SIGSTOP): a later launch still
    ends with status 0, after at most the hand-over's 40 looks of 25 ms and its 10 s send. One
    that is killed while a later launch hands over to it: status 0 as well, and no window. A
    later launch loads GIO for the bus, never the toolkit, the engine or the application itself."""
    session.start_app()
    session.window()
    session.app.send_signal(signal.SIGSTOP)
    try:
        started = time.monotonic()
        result = session.run_app(["taluvex://page"], timeout=30)
        waited = time.monotonic() - started
        print("later launch with the first instance stopped: status %d after %.2f s" % (result.returncode, waited))
        check(result.returncode == 0, "later launch ended with %d" % result.returncode)
        check(waited < 1 + 10 + 3, "the later launch waited %.1f s" % waited)

        later = subprocess.Popen([session.program], env=session.environment(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(2)
        check(later.poll() is None, "the later launch did not wait for the stopped instance")
        with open("/proc/%d/maps" % later.pid, encoding="utf-8") as maps:
            loaded = {line.split()[-1] for line in maps if "/" in line}
        engine = [path for path in loaded if any(name in os.path.basename(path) for name in (
            "libgtk-3", "libwebkit2gtk", "libsoup", "taluvex-application"))]
        check(engine == [], "the later launch loaded %s" % sorted(engine))
        session.app.kill()
        session.app.wait(10)
        status = later.wait(15)
        check(status == 0, "later launch ended with %d once the first instance was killed" % status)
        check(session.xdotool("search", "--onlyvisible", "--pid", str(later.pid)) == "",
              "the later launch opened a window")
    finally:
        if session.app.poll() is None:
            session.app.send_signal(signal.SIGCONT)


@displays("x11", "wayland")
def scenario_link_launched_from_another_window_raises_the_window(session):
    """A link launched by another program whose window has the focus, as a desktop launcher
    launches it, with its startup id (X11) or activation token (Wayland) in DESKTOP_STARTUP_ID as
    GLib passes it, then in XDG_ACTIVATION_TOKEN alone as Wayland shells do: each time the running
    window shows the link's page and takes the focus, presenting itself with that token; it stays
    the only window."""
    wayland = session.display.name == "wayland"
    session.site.start()
    # The client side of the Wayland protocol, traced, shows which token the window presents
    # itself with: sway gives the focus to any token, the toolkit's own request among them.
    window = through_welcome(session, env={"WAYLAND_DEBUG": "client"} if wayland else None)
    other = session.other_window()
    for number, command in enumerate(("launch", "launch-token")):
        session.display.focus(other)
        before = len(session.reports())
        answer = session.launcher_command("%s %s taluvex://compte?onglet=%d" % (command, session.program, number))
        token = answer[1].removeprefix("token: ")
        check(token, "the launcher gave the launch no startup id")
        session.wait_for_page(SITE + "/compte?onglet=%d" % number, after=before)
        session.wait_for(lambda: session.focused_window() == window, "the window focused after %s" % command, 10)
        if wayland:
            with open(os.path.join(session.work, "application.log"), encoding="utf-8", errors="replace") as log:
                check('.activate("%s", ' % token in log.read(), "the window did not present itself with the "
                      "token %s of %s" % (token, command))
        check(session.windows() == [window], "windows: %r" % session.windows())
