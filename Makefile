# The two commands of the README, and a few more for developers.
.PHONY: run test demo deps release package bench clean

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

release: deps
	cmake --preset release
	cmake --build --preset release

# The Debian package of the release build, in build/release/paquets/.
package: release
	cpack --config build/release/CPackConfig.cmake -B build/release/paquets

bench: deps
	cmake --preset bench
	cmake --build --preset bench

clean:
	rm -rf build
