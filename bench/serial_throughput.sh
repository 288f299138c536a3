#!/usr/bin/env bash
# Builds and runs the serial line benchmark: bytes per second through the driver over TCP
# loopback both ways, and the wake-up latency (median, p99). Arguments: bytes, rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
${CXX:-g++} -std=c++20 -O2 -pthread -I"$root/src" -o "$out/serial_throughput" \
    "$here/serial_throughput.cpp" "$root"/src/platform/{pc,dos,line,modem}/*.cpp \
    "$root"/src/serial/*.cpp
echo "== serial line: driver over TCP loopback"
"$out/serial_throughput" "$@"
