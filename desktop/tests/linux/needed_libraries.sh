#!/bin/sh
# Fails unless each file links exactly the shared libraries given for it: readelf's NEEDED
# entries, sorted, separated by spaces.
# Usage: needed_libraries.sh FILE "LIBRARY..." [FILE "LIBRARY..."]...
set -eu
status=0
while [ "$#" -ge 2 ]; do
  needed="$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
  if [ "$needed" != "$2 " ]; then
    echo "$1 links: $needed" >&2
    echo "expected: $2" >&2
    status=1
  fi
  shift 2
done
exit "$status"
