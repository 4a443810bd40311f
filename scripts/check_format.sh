#!/usr/bin/env bash
# Fails, naming each file and line, when a C++ source of the project is not
# as .clang-format lays it out. Formats nothing: to format every source,
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh format
# The version Debian 12 ships: another may lay out the same code otherwise.
echo "check_format: $(clang-format --version)"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "check_format: ${#sources[@]} sources as .clang-format lays them out"
