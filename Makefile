# The two commands of the README, and the steps they are made of.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps clean test-windows

run: build
	scripts/run $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

# The Windows backend, cross-compiled and tested under Wine; installs its own
# packages, so the two commands above stay lean.
test-windows:
	scripts/test-windows build-windows

clean:
	rm -rf $(BUILD)
