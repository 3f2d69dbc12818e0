#!/bin/bash
# Installs the system packages the project needs, from Debian's archive, when missing.
set -eu
# Usage: setup-deps.sh [check] [bench]. Without arguments: what building and
# testing need. "check" adds what R CMD check of the packages with their
# vignette needs; "bench" adds the peers the benchmarks compare against.
pkgs="r-base-core r-base-dev gfortran libblas-dev liblapack-dev libslicot-dev
      r-cran-testthat r-cran-dqrng r-cran-mvtnorm r-cran-future googletest libgtest-dev cmake make g++
      r-cran-zoo r-cran-xts r-cran-forecast python3-statsmodels"
for group in "$@"; do
  case "$group" in
    check) pkgs="$pkgs r-cran-knitr r-cran-rmarkdown pandoc qpdf r-cran-roxygen2" ;;
    bench) pkgs="$pkgs python3 python3-statsmodels python3-scipy r-cran-expm" ;;
    *) echo "setup-deps.sh: unknown group '$group'"; exit 2 ;;
  esac
done
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; as root run:"
  echo "  apt-get update && apt-get install -y --no-install-recommends$missing"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends $missing >/tmp/tessaro-apt.log 2>&1 || {
  tail -n 20 /tmp/tessaro-apt.log; echo "apt-get install failed (log: /tmp/tessaro-apt.log)"; exit 1; }
