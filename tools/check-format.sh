#!/usr/bin/env bash
# Checks that C++ files are formatted as .clang-format says (clang-format --dry-run -Werror).
#   tools/check-format.sh              every tracked C++ file (what CI runs: the tree is
#                                      formatted, so every changed file is among them)
#   tools/check-format.sh --changed    only the files changed against main, for a quick look
#   tools/check-format.sh FILE...      those files
# To format a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is not installed (tools/install-deps.sh --test)" >&2
    exit 1
fi
patterns=('src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp')
if [ "${1:-}" = "--changed" ]; then
    mapfile -t files < <(git diff --name-only --diff-filter=d main -- "${patterns[@]}"; \
                         git ls-files --others --exclude-standard -- "${patterns[@]}")
elif [ "$#" -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- "${patterns[@]}")
fi
[ "${#files[@]}" -eq 0 ] && { echo "check-format: nothing to check"; exit 0; }
failed=()
for file in "${files[@]}"; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || failed+=("$file")
done
if [ "${#failed[@]}" -gt 0 ]; then
    printf 'check-format: not formatted as .clang-format says (clang-format -i FILE):\n' >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
