# Velmora on Debian 12: `make run` and `make test` install what is missing first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
SINGBOX    := $(CURDIR)/.deps/sing-box/sing-box
GEOIP      := $(CURDIR)/.deps/tor-geoipdb
DEPS_ARGS   = -DVELMORA_SINGBOX=$(SINGBOX) -DVELMORA_GEOIP_DIR=$(GEOIP)/usr/share/tor
CMAKE_ARGS ?=
HEADLESS   ?= 0
JOBS       ?= $(shell nproc)

# C++ objects are cached by ccache outside the checkout (its default folder), so a fresh clone
# on this machine compiles only what changed; paths are taken relative to the checkout.
export CCACHE_BASEDIR   := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER = $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIGURE = cmake -S . -G Ninja $(LAUNCHER) $(DEPS_ARGS) $(CMAKE_ARGS)

# `make test` notes how long each phase took here and prints it at the end.
PHASES = $(CURDIR)/$(BUILD)/make-test-phases.tsv
PHASE  = tools/test/phase.sh $(PHASES)
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_init_order=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/test/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps build run test test-fast bench clean package test-package

all: build

deps:
	@tools/setup/install-deps.sh
	@tools/setup/install-singbox.sh $(dir $(SINGBOX))
	@tools/setup/fetch-geoip.sh $(GEOIP)

build: deps
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

run: build
	@HEADLESS=$(HEADLESS) tools/run.sh $(BUILD)/bin/velmora

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the suites side by side (ctest -j; the ones that need a display or the whole machine lock it).
test:
	@mkdir -p $(BUILD) && : > $(PHASES)
	@$(PHASE) "set-up" $(MAKE) --no-print-directory deps
	@$(PHASE) "build" sh -c '$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null && \
	  cmake --build $(BUILD)'
	@$(PHASE) "qmllint" $(MAKE) --no-print-directory lint
	@$(PHASE) "tests" sh -c 'cd $(BUILD) && ctest -j$(JOBS) --output-on-failure'
	@$(PHASE) "ASan build" sh -c '$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null && cmake --build $(ASAN_BUILD)'
	@$(PHASE) "ASan tests" sh -c 'cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest -j$(JOBS) --output-on-failure -LE nosanitize'
	@$(PHASE) "package" $(MAKE) --no-print-directory test-package
	@$(PHASE) "Windows and Wine" $(MAKE) --no-print-directory test-windows
	@tools/test/phase-summary.sh $(PHASES)

# The Debian package from the optimised build's objects, stripped: $(BUILD)/velmora_*.deb.
package: build
	@rm -f $(BUILD)/velmora_*.deb
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls -l $(BUILD)/velmora_*.deb

# The package installed into a clean Debian 12 root, used, and removed again.
test-package: package
	@tests/packaging/install_test.sh $(BUILD)/velmora_*.deb

# The screens against the types the QML tools know (settings in .qmllint.ini): an unknown
# type, property, import or signal handler fails.
.PHONY: lint
lint:
	@cmake --build $(BUILD) --target velmora-app_qmllint

# Only the quick layer, in the normal build.
test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -L unit

# Start-up, parsing, and the tunnel (the last inside a private network namespace).
bench: build
	@tools/test/with-keyring.sh python3 $(CURDIR)/tools/bench/startup.py $(CURDIR)/$(BUILD)/bin
	@python3 tools/bench/frames.py $(BUILD)/bin
	@$(BUILD)/bin/velmora-parse-bench
	@$(BUILD)/bin/velmora-rules-bench
	@GSETTINGS_BACKEND=memory tests/tunnel/in-netns.sh $(BUILD)/bin/velmora-runner-bench $(BUILD)/bin/sing-box tests/tunnel/fake-singbox.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(WIN_DIST)

# The fuzzers (clang, libFuzzer, ASan, UBSan), each for FUZZ_SECONDS on a copy of its seeds.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: deps
	@cmake -S tests/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD)
	@for t in servertext rules; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && cp -n tests/fuzz/corpus/$$t/* $(FUZZ_BUILD)/corpus/$$t/ ; \
	  echo "fuzz-$$t: $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz-$$t -max_total_time=$(FUZZ_SECONDS) -max_len=1048576 -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$t 2>&1 | tail -n 12 || exit 1; \
	done

# Windows x64, cross-built with mingw-w64 against a Windows Qt 6.4.2 prefix (README "Windows").
# The prefix: QT_WINDOWS_PREFIX when given, else unpacked once from the Windows material folder
# (qt6-6.4.2-mingw-w64.tar.xz, its SHA-256 checked) into .deps/qt6-mingw-w64.
WINDOWS_MATERIAL  ?= $(firstword $(wildcard $(CURDIR)/../shared/windows /work/shared/windows))
QT_WINDOWS_PREFIX ?=
WIN_BUILD ?= build-windows
WIN_DIST  ?= dist/windows
WIN_PREFIX = $(if $(QT_WINDOWS_PREFIX),$(QT_WINDOWS_PREFIX),$(CURDIR)/.deps/qt6-mingw-w64)
.PHONY: windows windows-prefix windows-qt test-windows

windows-prefix:
	@if [ -n "$(QT_WINDOWS_PREFIX)" ]; then \
	  [ -f "$(QT_WINDOWS_PREFIX)/lib/cmake/Qt6/qt.toolchain.cmake" ] || \
	    { echo "QT_WINDOWS_PREFIX=$(QT_WINDOWS_PREFIX) holds no Windows Qt (lib/cmake/Qt6/qt.toolchain.cmake)" >&2; exit 1; }; \
	elif [ -n "$(WINDOWS_MATERIAL)" ]; then \
	  tools/windows/prefix.sh "$(WINDOWS_MATERIAL)" "$(WIN_PREFIX)"; \
	else \
	  echo "make windows needs a Windows Qt prefix: the Windows material folder (../shared/windows) or QT_WINDOWS_PREFIX=DIR" >&2; exit 1; \
	fi

# Velmora.exe, velmora-cli.exe, sing-box.exe and the Windows tests; dist/windows/Velmora/ and its zip.
windows: deps windows-prefix
	@tools/windows/build.sh "$(WIN_PREFIX)" $(WIN_BUILD) $(WIN_DIST) $(SINGBOX) $(GEOIP)/usr/share/tor

# The Windows Qt prefix rebuilt from source (about an hour on two cores; not part of the tests):
# Debian's qt6-base and qt6-shadertools sources, the Qt Declarative and QCoro tarballs of the
# Windows material folder. Into QT_WINDOWS_PREFIX, else .deps/qt6-mingw-w64-built.
windows-qt: deps
	@tools/windows/build-qt.sh "$(WINDOWS_MATERIAL)" "$(if $(QT_WINDOWS_PREFIX),$(QT_WINDOWS_PREFIX),$(CURDIR)/.deps/qt6-mingw-w64-built)"

# The Windows build under Wine (tests/windows/wine_test.sh), compared with the Linux build.
test-windows:
	@if [ -z "$(QT_WINDOWS_PREFIX)" ] && [ -z "$(WINDOWS_MATERIAL)" ]; then \
	  echo "Windows tests skipped: no Windows Qt prefix here (neither ../shared/windows nor /work/shared/windows, and QT_WINDOWS_PREFIX is not set)"; \
	else \
	  $(MAKE) --no-print-directory build windows && \
	  tests/windows/wine_test.sh $(WIN_BUILD)/bin $(WIN_DIST)/Velmora $(BUILD)/bin "$(WIN_PREFIX)"; \
	fi
