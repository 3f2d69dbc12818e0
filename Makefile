# Tessaro: build, test, demo and benchmarks.
# Both R packages are installed into build/Rlib inside the project tree.

RLIB    := $(CURDIR)/build/Rlib
RENV    := R_LIBS=$(RLIB) R_LIBS_USER=NULL
# R CMD INSTALL compiles the packages' sources two at a time (the machines
# have two cores; the simulation kernels alone take about a minute).
JOBS    := MAKEFLAGS=-j2
RSCRIPT := $(RENV) Rscript --vanilla
CAPI    := $(CURDIR)/build/capi
# Test build with the fault-injection hooks (tools/fault.mk), for the C suite's
# allocation-failure walker.
RLIB_FAULT := $(CURDIR)/build/Rlib-fault

# Package sources only: what R CMD INSTALL leaves in src/ (objects, the shared
# library, symbol tables) must not count, or every run would rebuild.
PKG_FILES = $(shell find $(1) -type f ! -path '*/tests/*' ! -name '*.o' ! -name '*.so' \
                ! -name '*.rds' ! -name '*.d' 2>/dev/null)
GLIMMET_SRC := $(call PKG_FILES,glimmet)
TESSARO_SRC := $(call PKG_FILES,tessaro)

.PHONY: all setup deps demo test test-capi test-r bench bench-sweep check clean sanitize fuzz

all: setup

setup: deps $(RLIB)/tessaro/DESCRIPTION

deps:
	@tools/setup-deps.sh

$(RLIB)/glimmet/DESCRIPTION: $(GLIMMET_SRC)
	@mkdir -p $(RLIB)
	$(RENV) $(JOBS) R CMD INSTALL --preclean --no-multiarch --library=$(RLIB) glimmet

$(RLIB)/tessaro/DESCRIPTION: $(RLIB)/glimmet/DESCRIPTION $(TESSARO_SRC)
	$(RENV) $(JOBS) R CMD INSTALL --preclean --no-multiarch --library=$(RLIB) tessaro

# Installs glimmet and tessaro into $(1) with the R_MAKEVARS_USER file $(2).
# In-tree builds share src/ with the normal build: --preclean starts afresh.
define install_variant
	@mkdir -p $(1)
	R_LIBS=$(1) R_LIBS_USER=NULL R_MAKEVARS_USER=$(2) $(JOBS) \
	  R CMD INSTALL --preclean --no-multiarch --library=$(1) glimmet
	R_LIBS=$(1) R_LIBS_USER=NULL R_MAKEVARS_USER=$(2) $(JOBS) \
	  R CMD INSTALL --preclean --no-multiarch --library=$(1) tessaro
endef

$(RLIB_FAULT)/tessaro/DESCRIPTION: $(RLIB)/tessaro/DESCRIPTION tools/fault.mk
	$(call install_variant,$(RLIB_FAULT),$(CURDIR)/tools/fault.mk)

demo: setup
	@$(RSCRIPT) tools/demo.R

test: setup test-capi test-r

test-capi: setup $(RLIB_FAULT)/tessaro/DESCRIPTION
	@cmake -S tests/capi -B $(CAPI) -DRLIB=$(RLIB) -DFAULT_RLIB=$(RLIB_FAULT) \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(CAPI) -j 2
	@cd $(CAPI) && R_LIBS=$(RLIB) ctest -j2 --output-on-failure

test-r: setup
	@$(RSCRIPT) tools/readme-check.R
	@$(RSCRIPT) tools/run-r-tests.R glimmet tessaro
	@$(RSCRIPT) tests/linkingto/run.R

# Both packages and the C suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/Rlib-asan, build/capi-asan); runs both test layers, the garbage driver
# and the fuzz corpus under them.
sanitize: setup
	@tools/sanitize.sh

# Coverage-guided fuzzing of the C functions (tests/fuzz), FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: setup
	@tools/fuzz.sh run $(FUZZ_SECONDS)

bench: setup
	@tools/setup-deps.sh bench
	@rm -f build/bench/results.csv
	@$(RSCRIPT) bench/rng.R
	@$(RSCRIPT) bench/acvf.R
	@$(RSCRIPT) bench/sim.R
	@$(RSCRIPT) bench/ou.R
	@$(RSCRIPT) bench/parallel.R
	@$(RSCRIPT) bench/fit.R
	@$(RSCRIPT) bench/likelihood.R
	@$(RSCRIPT) bench/spectrum.R
	@$(RSCRIPT) bench/summary.R

# The simulations against the floor over a grid of shapes (VARMA r = 1 to 40,
# OU and Slepian at irregular times, gamma times), in a few minutes.
bench-sweep: setup
	@$(RSCRIPT) bench/sweep.R

check: setup
	@tools/setup-deps.sh check
	@rm -rf build/check && mkdir -p build/check
	cd build/check && $(RENV) R CMD build --no-manual $(CURDIR)/glimmet && \
	  $(RENV) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --run-donttest glimmet_*.tar.gz
	cd build/check && $(RENV) R CMD build --no-manual $(CURDIR)/tessaro && \
	  $(RENV) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --run-donttest tessaro_*.tar.gz
	@! grep -l -E '^Status: .*(ERROR|WARNING)' build/check/*.Rcheck/00check.log

clean:
	rm -rf build
	find . \( -name '*.o' -o -name '*.so' \) -path '*/src/*' -delete
