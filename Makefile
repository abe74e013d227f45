# Wraps CMake: `make` builds the programs, their test programs and manual pages
# in build/, `make run` starts build/glqv on the sample ledger in build/demo/,
# `make test` runs every test. `make install` installs under PREFIX (DESTDIR=
# for staging), `make package` makes build/glqv_VERSION_ARCH.deb. `make windows`
# cross-builds build-windows/glqv.exe, glqv-ledger.exe and glqv-convert.exe (its
# libraries built once from Debian's sources into build-windows/windows-libs/);
# `make windows-test` runs the Windows build's tests under Wine.
BUILD ?= build
WINBUILD ?= build-windows
WINESERVER ?= /usr/lib/wine/wineserver
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# The compiler's progress, without make's "Entering directory" lines (the flag
# reaches the makes that cmake --build starts through MAKEFLAGS).
MAKEFLAGS += --no-print-directory

.PHONY: all run test clean configure windows windows-test windows-package install package

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -G "Unix Makefiles"

# A demonstration run: the program's own stops (0 done, 1 an error stop, 2 the
# user's stop) have said what happened, so make adds no error line for them.
run: all
	@mkdir -p $(BUILD)/demo
	@for f in examples/*.DAT; do [ -f "$$f" ] && cp "$$f" $(BUILD)/demo/; done; true
	@echo "cd $(BUILD)/demo && ../glqv"
	@cd $(BUILD)/demo && ../glqv; status=$$?; [ $$status -le 2 ] || exit $$status

# The packages first, then the build configured again, so that a tool whose
# library has just been installed is found and built.
test:
	@bash tools/setup-deps.sh
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake $(BUILD) >/dev/null; fi
	@$(MAKE) all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The build configured again first, so that a library installed since is found;
# the package stops with the reason when the converter lacks libzip or libxlsxwriter.
package:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake $(BUILD) >/dev/null; fi
	@$(MAKE) all
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)

windows:
	@if [ -f $(WINBUILD)/CMakeCache.txt ]; then GLQV_JOBS=$(JOBS) cmake $(WINBUILD) >/dev/null; \
	else GLQV_JOBS=$(JOBS) cmake -S . -B $(WINBUILD) -G "Unix Makefiles" \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake; fi
	GLQV_JOBS=$(JOBS) cmake --build $(WINBUILD) -j $(JOBS) --target windows-programs

# The archive for Windows users: build-windows/glqv-VERSION-windows-x64.zip.
windows-package: windows
	cmake --build $(WINBUILD) --target windows-package

# Every test of the Windows build, under Wine in a fresh prefix of its own.
windows-test:
	@bash tools/setup-deps.sh
	@$(MAKE) windows
	cmake --build $(WINBUILD) -j $(JOBS)
	@if [ -d $(WINBUILD)/wine ]; then WINEPREFIX=$(CURDIR)/$(WINBUILD)/wine $(WINESERVER) -k 2>/dev/null; true; fi
	rm -rf $(WINBUILD)/wine
	ctest --test-dir $(WINBUILD) -j $(JOBS) --output-on-failure --timeout 900; \
		status=$$?; WINEPREFIX=$(CURDIR)/$(WINBUILD)/wine $(WINESERVER) -k 2>/dev/null; exit $$status
