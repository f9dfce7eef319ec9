# The two commands of the README, and the steps they are made of.
BUILD ?= build
RELEASE_BUILD ?= build-release
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
# The danmaku service a package talks to, e.g.
#   make package MURRA_DEFAULT_API_BASE=https://danmaku.example.com/miniprogram-api
MURRA_DEFAULT_API_BASE ?=
api_base = $(if $(MURRA_DEFAULT_API_BASE),-DMURRA_DEFAULT_API_BASE=$(MURRA_DEFAULT_API_BASE))

.PHONY: run test build deps clean package test-release test-sanitized test-windows

run: build
	scripts/run $(BUILD)

# Every test of this machine: the development build's layers, then the
# release build's units and its Debian package, then the C++ units again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --test-dir $(BUILD) --output-on-failure
	scripts/test-release $(RELEASE_BUILD)
	scripts/test-sanitized $(SANITIZE_BUILD)

# Warnings are errors here, for the team; the README's release commands
# leave them warnings.
build: deps
	cmake -S . -B $(BUILD) -DMURRA_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

# murra-danmaku_<version>_<arch>.deb from a Release build, in $(RELEASE_BUILD)/
package: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr $(api_base)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && cpack
	@ls $(RELEASE_BUILD)/*.deb

test-release: deps
	scripts/test-release $(RELEASE_BUILD)

test-sanitized: deps
	scripts/test-sanitized $(SANITIZE_BUILD)

# The Windows backend, cross-compiled and tested under Wine; installs its own
# packages, so the two commands above stay lean.
test-windows:
	scripts/test-windows build-windows

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(SANITIZE_BUILD)
