# Wraps CMake: `make` builds build/glqv, `make run` starts it on the sample
# ledger in build/demo/, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test clean configure

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -G "Unix Makefiles"

run: all
	@mkdir -p $(BUILD)/demo
	@for f in examples/*.DAT; do [ -f "$$f" ] && cp "$$f" $(BUILD)/demo/; done; true
	cd $(BUILD)/demo && ../glqv

test:
	@bash tools/setup-deps.sh
	@$(MAKE) --no-print-directory all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

clean:
	rm -rf $(BUILD)
