#!/usr/bin/env bash
# Installs, with apt-get, whatever is needed and not yet installed:
#   tools/install-deps.sh          what building and running the program need;
#   tools/install-deps.sh --test   that and the test extras (GoogleTest, the end-to-end peers
#                                  tmux, socat, lrzsz and busybox's telnetd, python3 with pyte, and
#                                  clang with the sanitizer and fuzzer runtime of whichever
#                                  clang the machine gives, for the fuzz targets, and
#                                  clang-format for the formatting check).
# Runs as root without sudo, or through sudo otherwise. Does nothing when all is present.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev)
test_packages=(libgtest-dev tmux socat lrzsz python3 python3-pyte clang clang-format busybox-static)

case "${1:-}" in
    "") testing=0 ;;
    --test) testing=1; packages+=("${test_packages[@]}") ;;
    *) echo "usage: tools/install-deps.sh [--test]" >&2; exit 2 ;;
esac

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

# libFuzzer's library stands in clang's runtime directory once the runtime is installed (its
# package is named after clang's major version).
if [ "$testing" -eq 1 ]; then
    fuzzer=$(clang -print-file-name="libclang_rt.fuzzer-$(uname -m).a")
    if [ ! -f "$fuzzer" ]; then
        major=$(clang -dumpversion | cut -d. -f1)
        install_missing "libclang-rt-$major-dev"
    fi
fi
