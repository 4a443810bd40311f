#!/usr/bin/env bash
# Installs what the demonstration program and the command-line tool need,
# builds those two, and starts the program. When the window cannot start
# (no display, or one that cannot be opened), says why and prints the
# command-line tool's help instead, and exits with status 1.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
DEMO="$BUILD/demo/Project1"
TOOL="$BUILD/cli/stowpak"

"$ROOT/scripts/deps.sh" run
"$ROOT/scripts/build.sh" "$BUILD" -DSTOWPAK_DEMO=ON -- stowpak_cli

instead() {
  rm -f "${log:-}"
  echo "stowpak: the demonstration window did not start: $1." >&2
  echo "stowpak: here is the command-line tool instead ($TOOL):" >&2
  echo >&2
  "$TOOL" --help
  exit 1
}

# The display Qt tries, as a person would name it.
display_tried() {
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-wayland}" != xcb ]; then
    echo "the Wayland display $WAYLAND_DISPLAY"
  elif [ -n "${DISPLAY:-}" ]; then
    echo "the X display $DISPLAY"
  else
    echo "the display of QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-} (neither DISPLAY nor WAYLAND_DISPLAY is set)"
  fi
}

if ! cmake --build "$BUILD" -j"$(nproc)" --target Project1; then
  instead "it could not be built (the messages above say why)"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  instead "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
fi

# The program says on standard error when it cannot open its display; its
# standard error is passed through as it comes and kept, to tell that case
# from a window that ran and failed. (The shell's own note of a program
# that died of a signal is not shown: what the program said comes first.)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
set +e
{ "$DEMO" "$@" 2>&1 1>&3 3>&- | tee "$log" >&4; } 3>&1 4>&2 2>/dev/null
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] && exit 0
if grep -q -i 'could not find the Qt platform plugin "wayland"' "$log"; then
  instead "Qt's Wayland platform plugin is not installed (Debian's qt6-wayland package; or use X with QT_QPA_PLATFORM=xcb)"
fi
if grep -q -i -e "cannot open a display" -e "could not connect to display" -e "could not load the Qt platform plugin" "$log"; then
  instead "$(display_tried) could not be opened"
fi
exit "$status"
