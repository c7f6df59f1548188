#!/usr/bin/env bash
# Makes the README's pictures of the main window again: builds
# velmora_capturas and runs it under a private Xvfb.
#
#   scripts/capturas.sh [build folder, default build-rel] [output folder, default docs]
#
# The build folder needs the tests on (the default). No probe leaves the
# machine: the tool answers them itself.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build-rel}
SAIDA=${2:-docs}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
case $SAIDA in /*) ;; *) SAIDA=$ROOT/$SAIDA ;; esac

if ! command -v Xvfb >/dev/null; then
    echo "capturas.sh needs Xvfb: apt-get install -y --no-install-recommends xvfb" >&2
    exit 2
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON
fi
cmake --build "$BUILD" --target velmora_capturas -j2

TEMP=$(mktemp -d)
XVFB=
encerrar() {
    if [ -n "$XVFB" ]; then
        kill "$XVFB" 2>/dev/null || true
        wait "$XVFB" 2>/dev/null || true
    fi
    rm -rf "$TEMP"
}
trap encerrar EXIT

# Xvfb picks a free display itself and writes its number once clients can
# connect; local sockets only.
exec {PRONTO}>"$TEMP/display"
Xvfb -displayfd "$PRONTO" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$TEMP/xvfb.log" &
XVFB=$!
exec {PRONTO}>&-
for _ in $(seq 300); do
    if grep -q . "$TEMP/display" 2>/dev/null || ! kill -0 "$XVFB" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
NUMERO=$(head -n1 "$TEMP/display" 2>/dev/null || true)
if [ -z "$NUMERO" ]; then
    echo "Xvfb did not start:" >&2
    cat "$TEMP/xvfb.log" >&2
    exit 1
fi

# The plain look whatever desktop runs this, and neither session bus nor
# sound server of the user's: the alarm must not reach their desktop.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID -u PULSE_SERVER \
    DISPLAY=":$NUMERO" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$TEMP" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$TEMP/sem-barramento" \
    "$BUILD/velmora_capturas" "$SAIDA"
