# Wraps CMake: `make` builds build/glqv, `make run` starts it on the sample
# ledger in build/demo/, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test clean configure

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
	@$(MAKE) --no-print-directory all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

clean:
	rm -rf $(BUILD)
