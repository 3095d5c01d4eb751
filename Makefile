# The two commands of the README, and a few more for developers.
.PHONY: run test check test-windows demo deps release package package-windows release-bundle verify-reproducible bench fuzz format tidy clean

deps:
	./scripts/install-deps

run: deps
	cmake --preset dev
	cmake --build --preset dev
	./scripts/run-application build/dev

# Every build with tests, fuzzers or benchmarks, and all of them run (scripts/test-all: the
# end-to-end tests' waiting overlaps the other builds); ends with a table of the stages.
test: deps
	./scripts/test-all

# The quick loop for a change, on a built tree: the unit tests, the format, layer and lint checks,
# and clang-tidy over the C++ files changed since main (or since TIDY_BASE).
check:
	cmake --preset test >/dev/null
	cmake --build --preset test
	ctest --preset check
	./scripts/tidy build/test --changed

# The Windows build's tests under Wine (the libraries are built once into build/windows-test).
# The Linux url-inspect and local origin server are what the Windows ones are compared with; the
# Linux build steps' tools spare running them under Wine.
test-windows: deps
	cmake --preset test
	cmake --build --preset test --target url-inspect local_origin_server generate_idna_tables pack_assets
	cmake --preset windows-test
	cmake --build --preset windows-test
	ctest --preset windows-test --no-tests=error

# The test site and a test build, on this machine's display or a virtual one.
demo: deps
	cmake --preset test
	cmake --build --preset test --target taluvex-mac file_manager_recorder
	./scripts/demo build/test

# Every timestamp of a release (the compilers' dates, the packages' files and compressed
# members) is the commit's time: two builds of one commit give the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
release package package-windows verify-reproducible: export SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)

release: deps
	cmake --preset release
	cmake --build --preset release

# The Debian package of the release build, in build/release/paquets/.
package: release
	cpack --config build/release/CPackConfig.cmake -B build/release/paquets

# The Windows installers (NSIS and Windows Installer) of the Windows build, in build/windows/paquets/.
# With WINDOWS_SIGNING_PKCS12 (the publisher's code-signing certificate and key) and
# WINDOWS_SIGNING_PASSWORD_FILE (its password on the first line), the program, the uninstaller
# and both installers are signed with Authenticode; WINDOWS_SIGNING_TIMESTAMP_URL names an
# RFC 3161 time-stamping service. Without them the files are unsigned.
package-windows: deps
	@if [ -n "$(WINDOWS_SIGNING_PKCS12)$(WINDOWS_SIGNING_PASSWORD_FILE)" ] && \
	    { [ -z "$(WINDOWS_SIGNING_PKCS12)" ] || [ -z "$(WINDOWS_SIGNING_PASSWORD_FILE)" ]; }; then \
	  echo "make package-windows: give both WINDOWS_SIGNING_PKCS12 and WINDOWS_SIGNING_PASSWORD_FILE, or neither" >&2; exit 2; fi
	cmake --preset windows \
	  -DTALUVEX_WINDOWS_SIGNING_PKCS12="$(if $(WINDOWS_SIGNING_PKCS12),$(abspath $(WINDOWS_SIGNING_PKCS12)))" \
	  -DTALUVEX_WINDOWS_SIGNING_PASSWORD_FILE="$(if $(WINDOWS_SIGNING_PASSWORD_FILE),$(abspath $(WINDOWS_SIGNING_PASSWORD_FILE)))" \
	  -DTALUVEX_WINDOWS_SIGNING_TIMESTAMP_URL="$(WINDOWS_SIGNING_TIMESTAMP_URL)"
	cmake --build --preset windows --target installers

# What a release publishes, in build/release-bundle/: the packages of `make package` and
# `make package-windows` (or PACKAGES), each with its minisign signature, and the feed the site
# serves at /telechargements/mises-a-jour.json. A key with a password reads it from standard input.
PACKAGES ?= $(wildcard build/release/paquets/*.deb build/windows/paquets/*.exe build/windows/paquets/*.msi)
release-bundle:
	@test -n "$(SIGNING_KEY)" || { echo "make release-bundle: give SIGNING_KEY=<minisign secret key file>" >&2; exit 2; }
	@test -n "$(BASE_URL)" || { echo "make release-bundle: give BASE_URL=<https address of the packages>" >&2; exit 2; }
	./scripts/release-bundle --key "$(SIGNING_KEY)" --base-url "$(BASE_URL)" \
	  $(if $(PREVIOUS_FEED),--previous-feed "$(PREVIOUS_FEED)") $(PACKAGES)

# Builds the release .deb and the Windows program and installers twice, in build/repro-a and then
# build/repro-b, compares them byte for byte and prints their SHA-256; fails on any difference.
verify-reproducible: deps
	./scripts/verify-reproducible

bench: deps
	cmake --preset bench
	cmake --build --preset bench

# clang-tidy over every source, with the test build's compile database.
tidy: deps
	cmake --preset test
	cmake --build --preset test
	./scripts/tidy build/test

# The fuzzers, each run for FUZZ_SECONDS on one job (`make test` runs each for a few seconds).
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	./scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# Rewrites every C++ source as .clang-format says.
format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.hpp.in' | xargs clang-format -i

clean:
	rm -rf build
