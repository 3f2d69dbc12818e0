#!/bin/bash
# Installs the system packages the project needs, from Debian's archive, when missing.
set -eu
pkgs="r-base-core r-base-dev gfortran libblas-dev liblapack-dev libslicot-dev
      r-cran-testthat r-cran-dqrng r-cran-mvtnorm googletest libgtest-dev cmake make g++
      python3 python3-statsmodels"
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
