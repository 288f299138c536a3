#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and is not yet installed.
# Runs as root without sudo, or through sudo otherwise. Does nothing when all is present.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev libgtest-dev tmux socat lrzsz python3
          clang libclang-rt-14-dev busybox-static)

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
