#!/bin/sh
# Signs the two installers of the build, and the NSIS one in a ZIP archive, as an update to 0.4.0
# would be signed, with a key made here by the minisign tool, and once with another key (a package
# the application must refuse).
# The probe (a program standing for an installer) is signed as an NSIS installer would be.
# Then the publisher's tool makes a release bundle of the two installers as they are (this build's
# version), with a Debian package of the same version for the Linux platform it requires; its
# addresses are under https://bundle.invalid/paquets/, which the test replaces by its server's.
# Usage: sign_update_packages.sh OUTPUT_FOLDER NSIS_INSTALLER MSI_INSTALLER PROBE RELEASE_BUNDLE
#            VERSION DEBIAN_PACKAGE_NAME
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
minisign -G -W -p "$out/key.pub" -s "$out/key.key" >/dev/null
minisign -G -W -p "$out/other.pub" -s "$out/other.key" >/dev/null
cp "$2" "$out/setup.exe"
cp "$3" "$out/setup.msi"
cp "$4" "$out/probe.exe"
# The NSIS installer delivered inside a ZIP archive, as a release may publish it.
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.write(sys.argv[2], "setup.exe")' "$out/setup.zip" "$out/setup.exe"
minisign -S -s "$out/key.key" -m "$out/setup.exe" -x "$out/setup.exe.minisig" -t "version:0.4.0" >/dev/null
minisign -S -s "$out/key.key" -m "$out/setup.msi" -x "$out/setup.msi.minisig" -t "version:0.4.0" >/dev/null
minisign -S -s "$out/key.key" -m "$out/probe.exe" -x "$out/probe.exe.minisig" -t "version:0.4.0" >/dev/null
minisign -S -s "$out/key.key" -m "$out/setup.zip" -x "$out/setup.zip.minisig" -t "version:0.4.0" >/dev/null
minisign -S -s "$out/other.key" -m "$out/setup.exe" -x "$out/other.minisig" -t "version:0.4.0" >/dev/null
# The feed holds a signature, and the configuration a public key, as the Base64 of the file.
for file in key.pub setup.exe.minisig setup.msi.minisig setup.zip.minisig probe.exe.minisig other.minisig; do
  base64 -w0 "$out/$file" >"$out/$file.b64"
done
deb_root="$out/deb-root"
mkdir -p "$deb_root/DEBIAN"
printf 'Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: Test <test@taluvex.invalid>\nDescription: test\n' \
  "$7" "$6" >"$deb_root/DEBIAN/control"
mkdir -p "$out/bundle-packages"
dpkg-deb --root-owner-group --build "$deb_root" "$out/bundle-packages/$7_$6_amd64.deb" >/dev/null
cp "$2" "$3" "$out/bundle-packages/"
python3 "$5" --key "$out/key.key" --base-url https://bundle.invalid/paquets --version "$6" --package-name "$7" \
  --output "$out/bundle" "$out/bundle-packages"/* </dev/null >/dev/null
touch "$out/complete"
