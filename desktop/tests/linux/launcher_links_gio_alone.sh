#!/bin/sh
# A later launch loads what the launcher links and nothing more: GIO, GObject, GLib and the C
# library. The C++ runtime alone would add about a millisecond to every later launch.
set -eu
needed="$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
expected="libc.so.6 libgio-2.0.so.0 libglib-2.0.so.0 libgobject-2.0.so.0 "
if [ "$needed" != "$expected" ]; then
  echo "the launcher links: $needed" >&2
  echo "expected:           $expected" >&2
  exit 1
fi
