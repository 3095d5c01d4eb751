#!/usr/bin/env python3
"""Writes a ZIP archive from a JSON list of entries, hostile names and links included.

Usage: fabriquer_zip.py OUT.zip ENTRIES.json
Each entry: {"name": "...", "data": "...", "symlink": false, "size": N (repeat "x")}.
"""

import json
import sys
import zipfile


def main():
    out, entries_file = sys.argv[1:3]
    with open(entries_file, encoding="utf-8") as f:
        entries = json.load(f)
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            mode = 0o120777 if entry.get("symlink") else (0o40755 if entry["name"].endswith("/") else 0o100644)
            info.external_attr = mode << 16
            data = entry.get("data", "").encode()
            if "size" in entry:
                data = b"x" * entry["size"]
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
