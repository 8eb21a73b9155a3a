# Thin front door over CMake presets. Every target first installs the Debian packages it needs.
SHELL := /bin/bash
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)
export CTEST_PARALLEL_LEVEL ?= $(shell nproc)

.PHONY: all demo test check bench docs clean

all: test

demo:
	@tools/install-deps.sh build test
	cmake --preset release >/dev/null
	cmake --build --preset release --target tour
	./build/release/examples/tour/tour

test:
	@tools/install-deps.sh build test
	cmake --preset release
	cmake --build --preset release
	ctest --preset release-unit

check:
	@tools/install-deps.sh build test check
	tools/check.sh

bench:
	@tools/install-deps.sh build bench
	tools/run-benchmarks.sh

clean:
	rm -rf build
