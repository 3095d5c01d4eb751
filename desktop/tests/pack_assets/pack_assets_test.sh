#!/bin/sh
# The packing step on small page folders: the hash over the LF text of CRLF scripts, and the
# refusals (a file too many or missing, inline script or style in a page).
#   pack_assets_test.sh <pack_assets program>
set -u
pack="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

pages() {
  rm -rf "$work/pages"
  mkdir -p "$work/pages/accueil"
  cd "$work/pages"
  printf '<!DOCTYPE html>\r\n<!-- <script>ancien()</script> -->\r\n<link rel="stylesheet" href="depart.css">\r\n<script src="depart.js"></script>\r\n' > index.html
  printf '<!DOCTYPE html>\n<svg viewBox="0 0 16 16"><path stroke-linejoin="round" d="M3 8h9"/></svg>\n<script src="accueil/accueil.js"></script>\n' > accueil.html
  printf '"use strict";\r\nconsole.log("départ");\r\n' > depart.js
  printf 'console.log("accueil");\n' > accueil/accueil.js
  for file in depart.css symbole.svg accueil/accueil.css accueil/logo.svg accueil/ciel.webp \
      accueil/montagne.webp accueil/inter-tight.woff2 accueil/figtree.woff2 accueil/dm-mono.woff2; do
    printf 'contenu de %s\n' "$file" > "$file"
  done
  cd - >/dev/null
}

expect() {  # expect <name> <0|1> <text expected in the output>
  name="$1" status="$2" text="$3"
  "$pack" "$work/pages" "$work/out.cpp" > "$work/output" 2>&1
  actual=$?
  if { [ "$status" -eq 0 ] && [ "$actual" -ne 0 ]; } || { [ "$status" -ne 0 ] && [ "$actual" -eq 0 ]; } ||
     ! grep -qF -- "$text" "$work/output"; then
    echo "FAIL $name (exit $actual):"; sed 's/^/  /' "$work/output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
    passes=$((passes + 1))
  fi
}

lf_hash() { tr -d '\r' < "$1" | openssl dgst -sha256 -binary | base64; }

pages
depart_hash="'sha256-$(lf_hash "$work/pages/depart.js")'"
expect "the hash of a CRLF script is taken over its LF text" 0 "script-src $depart_hash for depart.js"
if [ "$(printf '%s' "$depart_hash" | wc -c)" -ne 53 ]; then echo "FAIL hash source length"; failures=$((failures + 1)); fi
grep -qF "\"$depart_hash\"," "$work/out.cpp" && grep -qF '"/accueil/dm-mono.woff2"' "$work/out.cpp" ||
  { echo "FAIL the generated table lacks the hash or a key"; failures=$((failures + 1)); }

pages; printf 'x' > "$work/pages/accueil/notes.txt"
expect "a file too many fails the build" 1 "not expected: accueil/notes.txt"
pages; rm "$work/pages/accueil/figtree.woff2"
expect "a missing file fails the build" 1 "missing: accueil/figtree.woff2"
pages; printf '<body>\n<SCRIPT type="module">alert(1)</SCRIPT>\n' >> "$work/pages/accueil.html"
expect "an inline script fails the build" 1 "accueil.html: inline <script> element"
pages; printf '<button onclick="x()">\n' >> "$work/pages/index.html"
expect "an inline event handler fails the build" 1 "inline event handler \"onclick\""
pages; printf '<p style="color:red">\n<style>p{}</style>\n' >> "$work/pages/index.html"
expect "inline style fails the build" 1 "style attribute on <p>"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
