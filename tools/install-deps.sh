#!/usr/bin/env bash
# Installs, with apt-get, whatever is needed and not yet installed:
#   tools/install-deps.sh          what building and running the program need;
#   tools/install-deps.sh --test   that and the test extras (GoogleTest, the end-to-end peers
#                                  tmux, socat, lrzsz and busybox's telnetd, python3, and
#                                  clang for the fuzz targets).
# Runs as root without sudo, or through sudo otherwise. Does nothing when all is present.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev)
test_packages=(libgtest-dev tmux socat lrzsz python3 clang libclang-rt-14-dev busybox-static)

case "${1:-}" in
    "") ;;
    --test) packages+=("${test_packages[@]}") ;;
    *) echo "usage: tools/install-deps.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    run=()
elif command -v sudo >/dev/null; then
    run=(sudo)
else
    echo "install-deps.sh: missing ${missing[*]}; run as root or install sudo" >&2
    exit 1
fi
echo "install-deps.sh: installing ${missing[*]}"
"${run[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq "${missing[@]}"
