#!/bin/sh
# What a launch loads before it knows it is the first: the launcher links GLib and the C library
# alone, and the module that registers on the session bus adds GIO and GObject, never the toolkit
# or the engine.
# The C++ runtime alone would add about a millisecond to every later launch, GIO about 2.5 ms.
# Usage: launch_links.sh LAUNCHER REGISTRATION_MODULE
set -eu
status=0
check() {
  needed="$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
  if [ "$needed" != "$2" ]; then
    echo "$1 links: $needed" >&2
    echo "expected: $2" >&2
    status=1
  fi
}
check "$1" "libc.so.6 libglib-2.0.so.0 "
check "$2" "libc.so.6 libgio-2.0.so.0 libglib-2.0.so.0 libgobject-2.0.so.0 "
exit "$status"
