#!/bin/sh
# Installs the Debian packages Velmora builds and runs with; with --test also
# what its tests need. Needs root (asks sudo for it when run as a user).
set -e

# file and dpkg-dev (in build-essential): cpack finds the ELF files and their
# libraries for the package's Depends with them (scripts/pacote.sh).
PACKAGES="build-essential cmake ninja-build qt6-base-dev pkg-config
libcanberra-dev libcanberra-pulse libcurl4-openssl-dev nlohmann-json3-dev libx11-dev fonts-liberation libsqlite3-dev
libqcustomplot-dev file"
TEST_PACKAGES="xvfb xauth pulseaudio pulseaudio-utils sox iproute2 iputils-ping
openssl python3 util-linux procps libcap2-bin libxdamage-dev
dbus-daemon mount prometheus prometheus-node-exporter
dpkg-dev gzip lintian appstream desktop-file-utils man-db tar"

if [ "$1" = "--test" ]; then
    PACKAGES="$PACKAGES $TEST_PACKAGES"
fi

MISSING=""
for P in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$P" 2>/dev/null | grep -q "install ok installed" || MISSING="$MISSING $P"
done
[ -z "$MISSING" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $MISSING
