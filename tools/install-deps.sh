#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and is not yet installed, then
# the sanitizer and fuzzer runtime of whichever clang that gives the machine (its package is
# named after clang's major version). Runs as root without sudo, or through sudo otherwise.
# Does nothing when all is present.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev libgtest-dev tmux socat lrzsz python3
          clang busybox-static)

run=()
install_missing() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "install-deps.sh: missing ${missing[*]}; run as root or install sudo" >&2
            exit 1
        fi
        run=(sudo)
    fi
    echo "install-deps.sh: installing ${missing[*]}"
    "${run[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq "${missing[@]}"
}

install_missing "${packages[@]}"

# libFuzzer's library stands in clang's runtime directory once the runtime is installed.
fuzzer=$(clang -print-file-name=libclang_rt.fuzzer-$(uname -m).a)
if [ ! -f "$fuzzer" ]; then
    major=$(clang -dumpversion | cut -d. -f1)
    install_missing "libclang-rt-$major-dev"
fi
