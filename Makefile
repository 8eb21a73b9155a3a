# Thin front door over CMake presets. Every target first installs the Debian packages it needs.
SHELL := /bin/bash
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)
export CTEST_PARALLEL_LEVEL ?= $(shell nproc)

# Debian's interpreter, where python3-matplotlib installs (a python3 earlier on PATH may lack it).
PLOT_PYTHON ?= /usr/bin/python3

.PHONY: all demo test check fuzz bench bench-report docs clean abi-baseline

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
	@tools/install-deps.sh build test check arm64 windows abi
	tools/check.sh

# Exploration outside CI: each fuzz target for TARNNQ_FUZZ_SECONDS (300 by default), its finds merged into
# fuzz/corpus/<name>/ for review and commit (tools/fuzz.sh). FUZZ_TARGETS="csv table" picks some.
fuzz:
	@tools/install-deps.sh build test check
	tools/fuzz.sh $(FUZZ_TARGETS)

bench:
	@tools/install-deps.sh build bench
	tools/run-benchmarks.sh

# One full benchmark run, then the plots and the ratio tables of bench/plots/ from its results.
bench-report:
	@tools/install-deps.sh build bench report
	tools/run-benchmarks.sh
	$(PLOT_PYTHON) bench/plot_results.py

# The API reference: build/docs/html/index.html. Fails on a Doxygen warning about a public header.
docs:
	@tools/install-deps.sh build docs
	tools/check.sh docs

# Accepts a change of libTarnNqUtility.so's interface on purpose: writes abi/libTarnNqUtility.abi anew from this
# tree, for the commit that makes the change (or for a release). The abi stage of `make check` compares with it.
abi-baseline:
	tools/abi.sh update

clean:
	rm -rf build
