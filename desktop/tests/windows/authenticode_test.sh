#!/bin/sh
# Every file the Windows build ships carries an Authenticode signature by the build's
# certificate, checked by osslsigncode against that certificate's root alone: the programs, the
# NSIS installer and the uninstaller it writes out, the Windows Installer package and the
# program inside it. The WebView2 loader keeps Microsoft's signature, byte for byte.
#
# Usage: authenticode_test.sh RUN_UNDER_WINE SIGNING_DIR SDK_LOADER NSIS_INSTALLER MSI_PACKAGE PROGRAM...
# SIGNING_DIR holds the build's root.pem, signing.p12 and password.txt; WINEPREFIX names the
# prefix the NSIS installer is run in.
set -u
[ $# -ge 6 ] || { echo "usage: $0 RUN_UNDER_WINE SIGNING_DIR SDK_LOADER NSIS MSI PROGRAM..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
runner=$1
signing=$2
root=$signing/root.pem
sdk_loader=$3
nsis=$4
msi=$5
shift 5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

signed_by_the_build() {
  if ! osslsigncode verify -CAfile "$root" -in "$1" >"$work/verify.log" 2>&1; then
    fail "$1 does not verify against the build's root:"
    tail -n 15 "$work/verify.log"
  elif ! grep -q "Subject: /CN=Taluvex/O=Taluvex" "$work/verify.log"; then
    fail "$1 is signed by another certificate"
  fi
}

not_verified() {
  why=$1
  file=$2
  if osslsigncode verify -CAfile "$root" -in "$file" >"$work/verify.log" 2>&1; then
    fail "$why: osslsigncode still accepts $file"
  fi
}

microsofts_loader() {
  if ! cmp -s "$sdk_loader" "$1"; then
    fail "$1 is not the SDK's loader, byte for byte"
  fi
}

for program in "$@"; do
  signed_by_the_build "$program"
done
signed_by_the_build "$nsis"
signed_by_the_build "$msi"
# Microsoft's chain is not on this machine: its signer's name and an unchanged digest.
osslsigncode verify -in "$sdk_loader" >"$work/loader.log" 2>&1
grep -q "O=Microsoft Corporation/CN=Microsoft Corporation" "$work/loader.log" ||
  fail "the SDK's loader carries no signature of Microsoft's"
current=$(sed -n 's/^Current message digest *: *//p' "$work/loader.log" | head -n 1)
calculated=$(sed -n 's/^Calculated message digest *: *//p' "$work/loader.log" | head -n 1)
[ -n "$current" ] && [ "$current" = "$calculated" ] || fail "the SDK's loader does not match its own signature"

# What the package installs: msiextract reads the files out of its cabinet.
mkdir "$work/msi"
if msiextract -C "$work/msi" "$msi" >/dev/null 2>&1; then
  program=$(find "$work/msi" -name 'taluvex-mac.exe' | head -n 1)
  loader=$(find "$work/msi" -name 'WebView2Loader.dll' | head -n 1)
  if [ -z "$program" ] || [ -z "$loader" ]; then
    fail "the package holds no program or no loader"
  else
    signed_by_the_build "$program"
    microsofts_loader "$loader"
  fi
else
  fail "msiextract could not read $msi"
fi

# The uninstaller exists only once the installer has written it: install, check, uninstall.
folder="$work/installed"
"$runner" "$nsis" /S "/D=Z:$(printf '%s' "$folder" | tr / '\\')" >/dev/null 2>&1
for file in taluvex-mac.exe uninstall.exe; do
  if [ -f "$folder/$file" ]; then
    signed_by_the_build "$folder/$file"
  else
    fail "the NSIS installer wrote no $file"
  fi
done
[ -f "$folder/WebView2Loader.dll" ] && microsofts_loader "$folder/WebView2Loader.dll"
if [ -f "$folder/uninstall.exe" ]; then
  "$runner" "$folder/uninstall.exe" /S >/dev/null 2>&1
  # The uninstaller copies itself away and removes the folder from there, without waiting.
  for _ in $(seq 1 100); do
    [ -e "$folder" ] || break
    sleep 0.2
  done
  [ -e "$folder" ] && fail "the signed uninstaller left $folder"
  # Its copy may still be removing the entries it shares with the installer tests that come next.
  for _ in $(seq 1 50); do
    pgrep -f 'Au_\.exe' >/dev/null 2>&1 || break
    sleep 0.2
  done
fi

# The check itself tells a bad signature: unsigned, changed after signing, or signed under
# another root.
first=$1
osslsigncode remove-signature -in "$first" -out "$work/unsigned.exe" >/dev/null 2>&1 ||
  fail "osslsigncode could not remove the signature of $first"
not_verified "signature removed" "$work/unsigned.exe"
cp "$first" "$work/changed.exe"
size=$(stat -c %s "$work/changed.exe")
printf 'x' | dd of="$work/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
not_verified "one byte changed" "$work/changed.exe"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days 2 \
  -subj "/CN=Taluvex/O=Taluvex" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
osslsigncode sign -certs "$work/other.pem" -key "$work/other.key" -h sha256 \
  -in "$work/unsigned.exe" -out "$work/other.exe" >/dev/null 2>&1 || fail "could not sign with another root"
not_verified "another root" "$work/other.exe"

# With a time-stamping service (WINDOWS_SIGNING_TIMESTAMP_URL), the signature carries its stamp,
# signed by the service.
mkdir "$work/tsa"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.pem" -days 2 \
  -subj "/CN=Taluvex test time stamps" -addext "extendedKeyUsage=critical,timeStamping" >/dev/null 2>&1
printf '[tsa]\ndefault_tsa = service\n[service]\nserial = %s\ndefault_policy = 1.2.3.4.1\ndigests = sha256\nsigner_digest = sha256\naccuracy = secs:1\n' \
  "$work/tsa/serial" >"$work/tsa/tsa.cnf"
echo 01 >"$work/tsa/serial"
python3 "$here/time_stamping_service.py" "$work/tsa" >"$work/tsa/port" &
service=$!
for _ in $(seq 1 100); do
  [ -s "$work/tsa/port" ] && break
  sleep 0.1
done
cp "$work/unsigned.exe" "$work/stamped.exe"
if sh "$here/../../../scripts/authenticode-sign" --pkcs12 "$signing/signing.p12" \
    --password-file "$signing/password.txt" --name Taluvex --url https://taluvex.com \
    --timestamp "http://127.0.0.1:$(cat "$work/tsa/port")" "$work/stamped.exe"; then
  osslsigncode verify -CAfile "$root" -TSA-CAfile "$work/tsa/tsa.pem" -in "$work/stamped.exe" >"$work/verify.log" 2>&1
  grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" ||
    fail "the time stamp does not verify against the service's certificate"
  grep -q "Signature verification: ok" "$work/verify.log" || fail "the stamped file's signature does not verify"
else
  fail "authenticode-sign --timestamp failed"
fi
kill "$service"

[ $failed -eq 0 ] && echo "authenticode: every shipped file signed by the build's certificate"
exit $failed
