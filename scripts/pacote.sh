#!/bin/sh
# Builds the Debian package: a Release build under /usr in a folder of its
# own (by default build-pacote), then cpack. Prints the package's path.
#   scripts/pacote.sh [build folder] [output folder]
set -e

FONTE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$FONTE/build-pacote}
SAIDA=${2:-$FONTE}

# lib, not Debian's multiarch folder: the charts' module stays in
# /usr/lib/velmora, as every install puts it.
cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF \
    -DVELMORA_SANITIZE= -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib >&2
cmake --build "$BUILD" >&2
mkdir -p "$SAIDA"
(cd "$BUILD" && cpack -G DEB -B "$BUILD/cpack" >&2)
DEB=$(ls "$BUILD"/cpack/velmora_*.deb)
cp "$DEB" "$SAIDA/"
echo "$SAIDA/$(basename "$DEB")"
