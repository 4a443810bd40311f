#!/usr/bin/env bash
# Installs what packaging needs (help2man for the man page, dpkg-dev), builds
# the tool and the demonstration program in build/, and makes a Debian
# package of them with cpack; prints the package's name and checks that it
# holds the tool, the program, the man page and the library's package.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
"$ROOT/scripts/deps.sh" package
"$ROOT/scripts/build.sh" "$BUILD" -DSTOWPAK_DEMO=ON -DSTOWPAK_INSTALL=ON
cd "$BUILD"
rm -f stowpak_*.deb
cpack -G DEB >/dev/null
deb="$(ls stowpak_*.deb)"
contents="$(dpkg-deb --contents "$deb")"
for path in /usr/bin/stowpak /usr/bin/stowpak-demo /usr/share/man/man1/stowpak.1 \
            /usr/include/stowpak/backup.h /libstowpak.a /cmake/stowpak/stowpakConfig.cmake; do
  if ! grep -q "$path\$" <<<"$contents"; then
    echo "package.sh: $deb lacks $path" >&2
    exit 1
  fi
done
echo "$BUILD/$deb"
dpkg-deb --field "$deb" Package Version Depends
