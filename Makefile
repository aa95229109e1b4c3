# make test: install missing packages, configure, build, run every test in an
#            isolated network namespace (loopback only) with Xvfb for the ui tests.
# make run:  the same set-up, then start QirvoVPN against the stand-ins, in a
#            network namespace of its own with only loopback (scripts/run-app).
SHELL := /bin/bash
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_MAXSIZE ?= 10G
# Worktrees of one checkout share cached objects: the build directory is not part of the key.
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps configure build test test-unit run bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset dev >/dev/null

build: configure
	@cmake --build --preset dev

test: build
	@scripts/check-layers
	@scripts/run-tests build/dev
	@scripts/run-sanitized

# Signed in as the stand-in backend's user; `make run RUN_ARGS=` starts signed out.
RUN_ARGS ?= --signed-in
run: deps
	@cmake --preset dev >/dev/null && cmake --build --preset dev
	@scripts/run-app build/dev $(RUN_ARGS)

bench: deps
	@cmake --preset release >/dev/null && cmake --build --preset release --target benchmarks
	@scripts/run-bench build/release

clean:
	rm -rf build
