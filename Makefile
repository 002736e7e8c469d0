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

clean:
	rm -rf build dist

.PHONY: all deps check demo bench dist fuzz figures clean
