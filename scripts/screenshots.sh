#!/usr/bin/env bash
# Regenerates the README's pictures from the real window and map page under a private Xvfb:
# the city-walk example loaded, then playing against the simulated device.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]     (default docs/images)
# Sets up and builds in build/ like run.sh, unless ROVADEL_BUILD_DIR names a finished build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mkdir -p "${1:-$root/docs/images}" && cd "${1:-$root/docs/images}" && pwd)

if [ -n "${ROVADEL_BUILD_DIR:-}" ]; then
    build=$ROVADEL_BUILD_DIR
else
    export ROVADEL_EXTRA_PACKAGES="xvfb ${ROVADEL_EXTRA_PACKAGES:-}"
    source "$root/scripts/setup.sh"
    build=$root/build
fi

source "$root/tests/packaging/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb
# Debug lines off: the pictures are what counts here.
QT_LOGGING_RULES="*.debug=false" \
    "$build/bin/rovadel-screenshots" "$out" "$root/examples/city-walk.gpx"

for picture in window-track.png window-playback.png; do
    if [ ! -s "$out/$picture" ]; then
        echo "screenshots.sh: $out/$picture was not written" >&2
        exit 1
    fi
done
echo "Pictures in $out"
