#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12: CMake and Ninja, the
# host compilers and libraries (GoogleTest, Google Benchmark, clang/LLVM and
# libFuzzer's runtime for fuzzing, llvm-dlltool for the MSVC import library),
# clang-format and shellcheck for scripts/lint.sh, mingw-w64 for i686 with the
# POSIX thread model, and 32-bit Wine; Free Pascal with its source, from which
# scripts/fpc-win32.sh builds the i386-win32 cross compiler that the SDK's
# Pascal client is tested with, and mono's C# compiler for the SDK's C# class;
# Python 3 with venv, setuptools and wheel (pip builds the Python package into
# a venv with them, without the network) and pytest for its tests;
# the mosquitto broker and clients for the MQTT bridge's tests, the openssl
# command that makes their certificates; nanopb's generator with the protobuf
# compiler for the bridge's Sparkplug B payloads; Node.js with npm and Chromium
# for the page of `vesk serve --http` (uPlot bundled into vesk.exe,
# playwright-core driving Chromium in its browser test, both from
# web/package-lock.json) and for the independent Sparkplug B decoder of the
# bridge's tests (tests/sparkplug/package-lock.json); then builds OpenSSL and
# libmosquitto with TLS for mingw-w64 (scripts/build-mosquitto.sh,
# scripts/build-openssl.sh: about 2 minutes on 2 cores, once per machine),
# caches cpp-httplib's header (scripts/build-httplib.sh) and builds nanopb's
# runtime for mingw-w64 and the host (scripts/build-nanopb.sh).
# Idempotent: when every package is installed already it does not touch apt,
# and the cross compiler and the libraries are built only once. Runs as root,
# or through sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++
    mingw-w64 g++-mingw-w64-i686-posix
    wine wine32:i386
    googletest libgtest-dev libbenchmark-dev
    clang llvm lld libclang-rt-14-dev
    python3 locales python3-venv python3-setuptools python3-wheel python3-pytest
    clang-format shellcheck
    fp-compiler fp-utils fpc-source make
    mono-mcs
    mosquitto mosquitto-clients dpkg-dev openssl
    nodejs chromium
    nanopb protobuf-compiler
)

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "install-deps.sh: needs root or sudo" >&2
    exit 1
fi

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [[ $need_i386 -eq 0 && ${#missing[@]} -eq 0 ]]; then
    echo "install-deps.sh: all packages present"
else
    if [[ $need_i386 -eq 1 ]]; then
        "${as_root[@]}" dpkg --add-architecture i386
    fi
    echo "install-deps.sh: installing ${missing[*]:-(none; enabling i386)}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update
    "${as_root[@]}" apt-get install -y "${packages[@]}"
fi

echo "install-deps.sh: Free Pascal for i386-win32 in $("${as_root[@]}" bash "$(dirname "${BASH_SOURCE[0]}")/fpc-win32.sh")"

# npm comes with Node.js where Node.js is NodeSource's; Debian's own Node.js
# has it as a package of its own.
if ! command -v npm >/dev/null; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y npm
fi
# The page's chart library and the browser test's driver, exactly as the lock
# file names them (again only when the lock file changed); playwright-core
# downloads no browser. No package's install script runs (--ignore-scripts):
# nothing fetched is run as it is installed.
web=$(dirname "${BASH_SOURCE[0]}")/../web
if [[ ! $web/node_modules/.package-lock.json -nt $web/package-lock.json ]]; then
    (cd "$web" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
fi

# libmosquitto with TLS and OpenSSL for the Windows build, from Debian's
# source packages, cached outside the clone (once per machine).
bash "$(dirname "${BASH_SOURCE[0]}")/build-mosquitto.sh" >/dev/null
# cpp-httplib's header for the Windows build, from Debian's source package.
bash "$(dirname "${BASH_SOURCE[0]}")/build-httplib.sh" >/dev/null

# nanopb's runtime for the bridge's Sparkplug B payloads, the same way.
bash "$(dirname "${BASH_SOURCE[0]}")/build-nanopb.sh" >/dev/null

# The tests' independent decoder of those payloads (the npm registry's
# sparkplug-payload), from its lock file, anew only when it changed, with no
# install script run (protobufjs's only makes a folder for its command line).
decoder=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/sparkplug" && pwd)
if ! cmp -s "$decoder/package-lock.json" "$decoder/node_modules/.vesk-lock"; then
    (cd "$decoder" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null &&
        cp package-lock.json node_modules/.vesk-lock)
fi
