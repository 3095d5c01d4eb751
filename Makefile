# The two commands of the README, and a few more for developers.
.PHONY: run test test-windows demo deps release package package-windows bench fuzz format tidy clean

deps:
	./scripts/install-deps

run: deps
	cmake --preset dev
	cmake --build --preset dev
	./scripts/run-application build/dev

test: deps
	cmake --preset test
	cmake --build --preset test
	ctest --preset test
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	$(MAKE) test-windows

# The Windows build's tests under Wine (the libraries are built once into build/windows-test).
# The Linux url-inspect and local origin server are what the Windows ones are compared with.
test-windows: deps
	cmake --preset test
	cmake --build --preset test --target url-inspect local_origin_server
	cmake --preset windows-test
	cmake --build --preset windows-test
	ctest --preset windows-test --no-tests=error

# The test site and a test build, on this machine's display or a virtual one.
demo: deps
	cmake --preset test
	cmake --build --preset test --target taluvex-mac file_manager_recorder
	./scripts/demo build/test

release: deps
	cmake --preset release
	cmake --build --preset release

# The Debian package of the release build, in build/release/paquets/.
package: release
	cpack --config build/release/CPackConfig.cmake -B build/release/paquets

# The Windows installers (NSIS and Windows Installer) of the Windows build, in build/windows/paquets/.
package-windows: deps
	cmake --preset windows
	cmake --build --preset windows --target installers

bench: deps
	cmake --preset bench
	cmake --build --preset bench

# clang-tidy over every source, with the test build's compile database.
tidy: deps
	cmake --preset test
	cmake --build --preset test
	./scripts/tidy build/test

# The fuzzers, each run for FUZZ_SECONDS on one job; not part of `make test`.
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
