"""scripts/release-bundle refuses what the application would refuse, before writing anything:
each row is one slip, made on a set of packages that is otherwise publishable, and must leave
the output (an earlier bundle here) exactly as it was and no half-made folder beside it."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TOOL = os.path.join(ROOT, "scripts", "release-bundle")
NAME = "taluvex-mac"
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()


def write(path, content):
    with open(path, "wb") as output:
        output.write(content)
    return path


def deb(folder, name=NAME, version="0.4.0", architecture=ARCH, file_name=None):
    root = os.path.join(folder, "racine-%s-%s-%s" % (name, version, architecture))
    os.makedirs(os.path.join(root, "DEBIAN"))
    write(os.path.join(root, "DEBIAN", "control"),
          ("Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Essai <essai@taluvex.invalid>\n"
           "Description: essai\n" % (name, version, architecture)).encode())
    path = os.path.join(folder, file_name or "%s_%s_%s.deb" % (name, version, architecture))
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path], check=True,
                   stdout=subprocess.DEVNULL)
    return path


def nsis(folder, version="0.4.0", name="taluvex-mac_0.4.0_x64.exe"):
    """An NSIS installer with its version resource, made by makensis as the build's is."""
    script = os.path.join(folder, name + ".nsi")
    write(script, ('Unicode true\nOutFile "%s"\nVIProductVersion "%s.0"\nVIFileVersion "%s.0"\n'
                   'VIAddVersionKey /LANG=0 "ProductName" "Taluvex"\n'
                   'VIAddVersionKey /LANG=0 "ProductVersion" "%s"\nSection\nSectionEnd\n'
                   % (os.path.join(folder, name), version, version, version)).encode())
    subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, name)


def msi(folder, version="0.4.0", name="taluvex-mac_0.4.0_x64.msi"):
    """A Windows Installer package of that ProductVersion, made by wixl as the build's is."""
    source = os.path.join(folder, name + ".wxs")
    write(source, ('<?xml version="1.0" encoding="utf-8"?>\n'
                   '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">'
                   '<Product Id="*" Name="Taluvex" Language="1036" Codepage="1252" Version="%s" Manufacturer="Taluvex"'
                   ' UpgradeCode="6f1c1a9e-2b6e-4a4e-9d1e-1f0e3c1a2b3c">'
                   '<Package InstallerVersion="500" Compressed="yes" InstallScope="perUser" />'
                   '<Directory Id="TARGETDIR" Name="SourceDir"/></Product></Wix>\n' % version).encode())
    subprocess.run(["wixl", "-o", os.path.join(folder, name), source], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, name)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="release-bundle-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.key = os.path.join(self.folder, "cle.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(self.folder, "cle.pub"), "-s", self.key],
                       check=True, stdout=subprocess.DEVNULL)
        self.packages = os.path.join(self.folder, "paquets")
        os.makedirs(self.packages)
        self.out = os.path.join(self.folder, "sortie", "release-bundle")
        os.makedirs(self.out)
        write(os.path.join(self.out, "ancien"), b"earlier bundle")
        self.previous = write(os.path.join(self.folder, "precedent.json"), json.dumps({"version": "0.3.3"}).encode())

    def run_tool(self, packages, base_url="https://taluvex.com/telechargements", previous=None, stdin=None):
        command = [sys.executable, TOOL, "--key", self.key, "--base-url", base_url, "--version", "0.4.0",
                   "--package-name", NAME, "--output", self.out]
        if previous:
            command += ["--previous-feed", previous]
        return subprocess.run(command + packages, capture_output=True, text=True, input=stdin)

    def good(self):
        return [deb(self.packages), nsis(self.packages), msi(self.packages)]

    def assert_untouched(self, result, why):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("refused: ", result.stderr)
        self.assertIn(why, result.stderr)
        self.assertEqual(os.listdir(self.out), ["ancien"])
        self.assertEqual(os.listdir(os.path.dirname(self.out)), ["release-bundle"])

    def test_each_slip_is_refused_and_nothing_written(self):
        p = self.packages
        previous_newer = write(os.path.join(self.folder, "newer.json"), json.dumps({"name": "v0.4.1"}).encode())
        previous_same = write(os.path.join(self.folder, "same.json"), json.dumps({"version": "0.4.0"}).encode())
        previous_build = write(os.path.join(self.folder, "build.json"), json.dumps({"version": "0.4.0+1"}).encode())
        cases = [
            ("is not newer than the previous feed's 0.4.0", lambda: (self.good(), {"previous": previous_same})),
            ("is not newer than the previous feed's v0.4.1", lambda: (self.good(), {"previous": previous_newer})),
            ("is not newer than the previous feed's 0.4.0+1",
             lambda: (self.good(), {"previous": previous_build})),
            ("package 'autre-programme', not this program's", lambda: ([deb(p, name="autre-programme", file_name="taluvex-mac_0.4.0_%s.deb" % ARCH),
                                                 nsis(p)], {})),
            ("version '0.4.1', not the published", lambda: ([deb(p, version="0.4.1", file_name="taluvex-mac_0.4.0_%s.deb" % ARCH),
                                                  nsis(p)], {})),
            ("architecture 's390x' is none",
             lambda: ([deb(p, architecture="s390x"), nsis(p)], {})),
            ("the file name does not match", lambda: ([deb(p, file_name="taluvex-mac_0.4.0.deb"), nsis(p)], {})),
            ("installer version '0.3.3'", lambda: ([deb(p), nsis(p, version="0.3.3")], {})),
            ("package version '0.3.3'", lambda: ([deb(p), nsis(p), msi(p, version="0.3.3")], {})),
            ("no Debian package", lambda: ([nsis(p), msi(p)], {})),
            ("no NSIS installer", lambda: ([deb(p), msi(p)], {})),
            ("two packages for the platform windows-x86_64-nsis",
             lambda: ([deb(p), nsis(p), nsis(p, name="autre_0.4.0_x64.exe")], {})),
            ("notes.txt: neither", lambda: (self.good() + [write(os.path.join(p, "notes.txt"), b"x")], {})),
            ("not a Windows executable",
             lambda: ([deb(p), write(os.path.join(p, "taluvex-mac_0.4.0_x64.exe"), b"#!/bin/sh\n")], {})),
            ("'http://taluvex.com/telechargements' is not an https address", lambda: (self.good(), {"base_url": "http://taluvex.com/telechargements"})),
            ("'https:///telechargements' is not an https address", lambda: (self.good(), {"base_url": "https:///telechargements"})),
        ]
        for why, make in cases:
            with self.subTest(why):
                shutil.rmtree(self.packages)
                os.makedirs(self.packages)
                packages, options = make()
                self.assert_untouched(self.run_tool(packages, **options), why)

    def test_a_wrong_password_leaves_the_earlier_bundle(self):
        key = os.path.join(self.folder, "protegee.key")
        subprocess.run(["minisign", "-G", "-p", os.path.join(self.folder, "protegee.pub"), "-s", key],
                       input="secret\nsecret\n", text=True, check=True, capture_output=True)
        self.key = key
        packages = self.good()
        self.assert_untouched(self.run_tool(packages, stdin="autre\n"), "minisign could not sign")
        result = self.run_tool(packages, previous=self.previous, stdin="secret\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "mises-a-jour.json"), encoding="utf-8") as feed:
            document = json.load(feed)
        self.assertEqual(document["version"], "0.4.0")
        self.assertEqual(sorted(document["platforms"]), sorted(
            ["linux-%s-deb" % self.arch_key(), "linux-%s" % self.arch_key(), "windows-x86_64-nsis",
             "windows-x86_64", "windows-x86_64-msi"]))
        signature = base64.b64decode(document["platforms"]["windows-x86_64-nsis"]["signature"]).decode()
        self.assertIn("\tversion:0.4.0\n", signature)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))), ["release-bundle"])
        self.assertNotIn("ancien", os.listdir(self.out))

    @staticmethod
    def arch_key():
        return {"amd64": "x86_64", "arm64": "aarch64", "i386": "x86", "armhf": "arm"}[ARCH]


if __name__ == "__main__":
    unittest.main()
