"""Reads one running program's accessibility tree through the accessibility bus, as a screen
reader does, in a process of its own (a fresh view of the tree each time, no cache kept between
calls). Prints JSON.

    python3 accessibilite.py PID menus
        the menu bar: each menu's name and its entries (name, shortcut, or a separator)
    python3 accessibilite.py PID trouver ROLE NAME [--presser]
        the first object of that role and name (name, role, actions, focused); with --presser,
        its first action is done
    python3 accessibilite.py PID textes ROLE
        the names and texts of every object of that role
"""

import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(index)
        try:
            if candidate is not None and candidate.get_process_id() == pid:
                return candidate
        except Exception:  # an application leaving the bus meanwhile
            continue
    return None


def descendants(node, depth=0):
    """Every object under node, depth first. The web content's own tree (another process) hangs
    under the window's, so the walk crosses into it."""
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from descendants(child, depth + 1)


def role_of(node):
    """None for an object that left the tree meanwhile (the page's tree changes as it loads)."""
    try:
        return node.getRoleName()
    except Exception:
        return None


def name_of(node):
    try:
        return node.name
    except Exception:
        return None


def shortcut(node):
    """The accelerator part of the object's key binding ("mnemonic;path;accelerator")."""
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None
    if action.nActions == 0:
        return None
    parts = action.getKeyBinding(0).split(";")
    return parts[2] if len(parts) > 2 and parts[2] else None


def menus(app):
    bar = next((node for node in descendants(app) if role_of(node) == "menu bar"), None)
    if bar is None:
        return None
    found = []
    for index in range(bar.childCount):
        menu = bar.getChildAtIndex(index)
        entries = []
        for position in range(menu.childCount):
            entry = menu.getChildAtIndex(position)
            if role_of(entry) == "separator":
                entries.append("---")
            else:
                entries.append([entry.name, shortcut(entry)])
        found.append({"menu": menu.name, "role": role_of(menu), "entries": entries})
    return found


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:  # no text, or gone meanwhile
        return None


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if app is None:
        print(json.dumps(None))
        return 0
    if command == "menus":
        print(json.dumps(menus(app), ensure_ascii=False))
    elif command == "trouver":
        role, name = sys.argv[3], sys.argv[4]
        node = next((n for n in descendants(app) if role_of(n) == role and name_of(n) == name), None)
        try:
            action = node.queryAction()
            names = [action.getName(index) for index in range(action.nActions)]
            states = node.getState()
        except Exception:  # not there, or gone since it was found: the caller asks again
            print(json.dumps(None))
            return 0
        result = {"name": name, "role": role, "actions": names,
                  "focused": states.contains(pyatspi.STATE_FOCUSED),
                  "focusable": states.contains(pyatspi.STATE_FOCUSABLE)}
        if "--presser" in sys.argv[5:]:
            result["pressed"] = bool(action.doAction(0))
        print(json.dumps(result, ensure_ascii=False))
    elif command == "textes":
        role = sys.argv[3]
        print(json.dumps([[name_of(n), text_of(n)] for n in descendants(app) if role_of(n) == role],
                         ensure_ascii=False))
    else:
        print("unknown command", command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
