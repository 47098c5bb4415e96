# make test   install what is missing, build, run every C++ and Python test
# make demo   build and play seeded deals with the strongest bots so far
# make bench  benchmarks, as ratios against a reference where one exists (FULL=1: long sizes)

PYTHON   := /usr/bin/python3
BUILD    := build
ASAN_DIR := build-asan
JOBS     := $(shell nproc)
PACKAGES := cmake g++ make python3-dev python3-numpy python3-pytest libgtest-dev libbenchmark-dev libtbb-dev
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test test-cpp test-python test-asan demo bench clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-python: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DMIRBEX_SANITIZE=ON -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(ASAN_DIR) -j$(JOBS)
	cd $(ASAN_DIR) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 MIRBEX_SANITIZED=1 \
	  PYTHONPATH=$(CURDIR)/$(ASAN_DIR)/python $(PYTHON) -m pytest -q -x tests/python

demo: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/demo.py

# The Google Benchmark programs take its flags (1.7 reads min_time as plain seconds); the
# others, and the Python timings, take --full for the long sizes.
GBENCH     := bench_bidplay bench_mcts bench_nn bench_rules
BENCH_SIZE := $(if $(filter-out 0,$(FULL)),--full)

bench: build
	@status=0; for b in $(BUILD)/bench_*; do \
	  [ -x $$b ] || continue; echo "== $$b"; \
	  case " $(GBENCH) " in \
	    *" $${b##*/} "*) $$b --benchmark_min_time=0.2 ;; \
	    *) $$b $(BENCH_SIZE) ;; \
	  esac || { echo "$$b failed"; status=1; }; \
	done; \
	echo "== bench/py_bench.py"; \
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/py_bench.py $(BENCH_SIZE) || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_DIR)
