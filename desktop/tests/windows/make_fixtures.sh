#!/bin/sh
# Makes, with the tools of the build machine, the files that the Windows tests read: minisign
# keys and signatures made by the minisign tool, and ZIP archives (see ../mise_a_jour).
# Usage: make_fixtures.sh OUTPUT_FOLDER
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"

minisign -G -W -p key.pub -s key.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
head -c 300000 /dev/urandom >package
minisign -S -s key.key -m package -x prehashed.minisig -t "version:0.4.0" >/dev/null
minisign -S -l -s key.key -m package -x legacy.minisig -t "version:0.4.0" >/dev/null
minisign -S -s other.key -m package -x other.minisig -t "version:0.4.0" >/dev/null

archive() {
  printf '%s' "$2" >"$1.json"
  python3 -W ignore "$here/../mise_a_jour/fabriquer_zip.py" "$1.zip" "$1.json"
  rm "$1.json"
}
archive nested '[{"name":"a/","data":""},{"name":"a/b/c.txt","data":"c"},{"name":"d.exe","data":"MZ"}]'
archive escape '[{"name":"setup.exe","data":"MZ"},{"name":"../escape.exe","data":"MZ"}]'
archive backslash '[{"name":"a\\..\\..\\escape.exe","data":"MZ"}]'
archive stream '[{"name":"setup.exe:stream","data":"MZ"}]'
archive link '[{"name":"setup.exe","data":"MZ"},{"name":"link","data":"C:/Windows","symlink":true}]'
archive twice '[{"name":"setup.exe","data":"MZ"},{"name":"setup.exe","data":"NZ"}]'
archive device '[{"name":"setup.exe","data":"MZ"},{"name":"CON.txt","data":"x"}]'
archive dot '[{"name":"setup.exe.","data":"MZ"}]'
archive unicode '[{"name":"\u00e9t\u00e9/","data":""},{"name":"\u00e9t\u00e9/setup \u00e9.exe","data":"MZ"}]'
archive large '[{"name":"setup.exe","data":"MZ"},{"name":"big.bin","size":5000}]'
touch complete
