#!/bin/sh
# Installs the page tests' npm packages, as locked, into the given folder of the build.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
target="$1"
mkdir -p "$target"
cp "$here/package.json" "$here/package-lock.json" "$target/"
cd "$target"
if [ -f node_modules/.package-lock.json ] && cmp -s package-lock.json .installed-lock.json; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json .installed-lock.json
