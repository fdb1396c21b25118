#!/usr/bin/env bash
# Installs what Rovadel needs from Debian (with sudo when not root) and builds it in build/.
# Sourced by run.sh and test.sh; ROVADEL_EXTRA_PACKAGES adds packages to the list.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(cmake make g++ pkg-config qtbase5-dev qtwebengine5-dev libjs-leaflet adb
          ${ROVADEL_EXTRA_PACKAGES:-})
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ROVADEL_CMAKE_ARGS:-}
cmake --build build --parallel "$(nproc)"
