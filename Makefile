# plenx Desktop — build, run, test and benchmark entry points.
SHELL := /bin/bash
.DEFAULT_GOAL := build

NATIVE_DIR := build/native
WASM_DIR   := build/wasm
JOBS       ?= $(shell nproc)

.PHONY: deps build engine-wasm frontend native run test bench clean

deps:
	@./scripts/install-deps.sh

engine-wasm: deps
	@cmake -S . -B $(WASM_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/wasm32-wasi.cmake -DPLENX_SHELL=OFF >/dev/null
	@cmake --build $(WASM_DIR) -j $(JOBS)

frontend: engine-wasm
	@npm run --silent build

native: frontend
	@cmake -S . -B $(NATIVE_DIR) -G Ninja >/dev/null
	@cmake --build $(NATIVE_DIR) -j $(JOBS)

build: native

run: build
	@./scripts/run.sh

test: build
	@./scripts/test-all.sh

bench: build
	@./scripts/bench.sh

clean:
	rm -rf build frontend/dist
