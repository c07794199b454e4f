# plenx Desktop — build, run, test and benchmark entry points.
#
# Every step does its work only when its inputs changed: a build folder is configured once (CMake
# configures it again by itself when a CMake file changes), the interface is bundled again only
# when one of its sources, the engine build or the packages are newer than the bundle, and Ninja
# rebuilds only what changed. `make run` builds the desktop program alone, not the test programs.
SHELL := /bin/bash
.DEFAULT_GOAL := build

NATIVE_DIR := build/native
WASM_DIR   := build/wasm
JOBS       ?= $(shell nproc)
# A build's progress lines, without the ones a build that has nothing to do prints.
BUILD = set -o pipefail; cmake --build $(1) -j $(JOBS) $(2) | \
  { grep -v -e '^ninja: no work to do\.$$' -e '^\[0/[0-9]*\] Re-checking globbed directories' || true; }

.PHONY: deps build engine-wasm frontend native shell run test bench clean

deps:
	@./scripts/install-deps.sh

$(WASM_DIR)/build.ninja:
	@cmake -S . -B $(WASM_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/wasm32-wasi.cmake -DPLENX_SHELL=OFF >/dev/null

$(NATIVE_DIR)/build.ninja:
	@cmake -S . -B $(NATIVE_DIR) -G Ninja >/dev/null

engine-wasm: deps $(WASM_DIR)/build.ninja
	@$(call BUILD,$(WASM_DIR))

frontend: engine-wasm
	@./scripts/build-frontend.sh

native: frontend $(NATIVE_DIR)/build.ninja
	@$(call BUILD,$(NATIVE_DIR))

# The desktop program and what it embeds, without the test programs and benchmarks.
shell: frontend $(NATIVE_DIR)/build.ninja
	@$(call BUILD,$(NATIVE_DIR),--target plenx-desktop)

build: native

run: shell
	@./scripts/run.sh

test: build
	@./scripts/test-all.sh

bench: build
	@./scripts/bench.sh

clean:
	rm -rf build frontend/dist
