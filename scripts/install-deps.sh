#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and benchmark, when missing.
# Safe to run again: packages already present are left alone, and a run that finds nothing
# missing prints nothing. Name real packages only: dpkg-query never reports a virtual package
# (one that another package merely provides) as installed, so naming one would make every run
# call the package manager again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev
  libqcustomplot-dev
  libusb-1.0-0-dev libhidapi-dev libudev-dev
  libssl-dev
  libmodbus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  xvfb xauth openbox libxcb1-dev
  qt6-translations-l10n
  fonts-dejavu-core fonts-liberation
  ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
