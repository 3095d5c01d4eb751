#!/bin/sh
# Installs the page tests' npm packages, as locked, into the given folder of the build.
# An installation is kept in the user's cache under the lock file's checksum and Node's version;
# another clone on this machine copies it instead of running npm (TALUVEX_CACHE=none: never).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
target="$1"
mkdir -p "$target"
cp "$here/package.json" "$here/package-lock.json" "$target/"
cd "$target"
if [ -f node_modules/.package-lock.json ] && cmp -s package-lock.json .installed-lock.json; then
  exit 0
fi
cache_root=${TALUVEX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/taluvex}
cached=""
if [ "$cache_root" != none ]; then
  key=$( (cat package-lock.json; node --version) | sha256sum | cut -c1-32)
  cached="$cache_root/node-modules/$key"
fi
rm -rf node_modules
if [ -n "$cached" ] && [ -f "$cached/complete" ]; then
  cp -R "$cached/node_modules" node_modules
else
  npm ci --no-audit --no-fund --loglevel=error
  if [ -n "$cached" ]; then
    # Made aside and moved in place, so a clone reading the cache meanwhile never sees half of it.
    work="$cached.$$"
    if mkdir -p "$work" && cp -R node_modules "$work/node_modules" && touch "$work/complete" &&
      mv -T "$work" "$cached" 2>/dev/null; then :; fi
    rm -rf "$work"
  fi
fi
cp package-lock.json .installed-lock.json
