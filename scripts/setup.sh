#!/usr/bin/env bash
# Installs what Rovadel needs from Debian (with sudo when not root; without sudo it says what
# to run as root) and builds it in build/. Nothing is installed when nothing is missing.
# Sourced by run.sh and test.sh; ROVADEL_EXTRA_PACKAGES adds packages to the list.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The second line builds the companion app and its checks (Debian's Android tools, a JDK).
packages=(cmake make g++ pkg-config qtbase5-dev qtwebengine5-dev libjs-leaflet adb
          libsmali-java aapt zipalign apksigner android-framework-res enjarify dexdump
          default-jdk-headless
          ${ROVADEL_EXTRA_PACKAGES:-})
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            # A Debian installed with a root password has no sudo: say what root must run.
            echo "Missing Debian packages: ${missing[*]}" >&2
            echo "Install them as root (for example after su -), then run $0 again:" >&2
            echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ROVADEL_CMAKE_ARGS:-}
cmake --build build --parallel "$(nproc)"
