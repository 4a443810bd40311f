#!/usr/bin/env bash
# Builds stowpak and starts the demonstration program (the command-line
# tool's help when the program cannot be built or no display is present).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/build.sh" "$ROOT/build"
if [ -x "$ROOT/build/demo/Project1" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$ROOT/build/demo/Project1"
fi
exec "$ROOT/build/cli/stowpak" --help
