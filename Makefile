# Front door. `make` builds and stages the installation tree in build/stage,
# `make check` runs every test configuration, `make demo` the main job.
SHELL := /bin/bash
.DEFAULT_GOAL := all

all: deps
	@scripts/build-stage

deps:
	@scripts/install-deps

check: deps
	@scripts/check

demo: deps
	@scripts/demo

bench: deps
	@scripts/bench

dist: deps
	@scripts/dist

fuzz: deps
	@scripts/fuzz

figures: deps
	@scripts/figures

# The Debian packages of the trees pinned anew, from today's package lists.
pins: deps
	@if [ "$$(id -u)" -eq 0 ]; then apt-get update -q; fi
	@scripts/pin-packages

clean:
	rm -rf build dist

.PHONY: all deps check demo bench dist fuzz figures pins clean
