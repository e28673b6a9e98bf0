#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, when it is
# missing: compilers (native, clang for the fuzzers, mingw-w64 i686, whose
# binutils bring windres and windmc), CMake and Ninja, GoogleTest and Google
# Benchmark, wixl and msitools for the installer package, 32-bit Wine with its
# X libraries, and a virtual X display. Safe to run again: it installs nothing that is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wixl msitools
  wine wine32:i386 wine64
  libx11-6:i386 libxext6:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386
  libxcursor1:i386 libxfixes3:i386
  xvfb xauth python3 procps
  nlohmann-json3-dev
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif [ -n "${need_update:-}" ]; then
  $sudo apt-get update -qq
fi
