#!/usr/bin/env bash
# Installs the program from BUILD_DIR into a scratch root and starts it from there under Xvfb
# until its map page has loaded, from another working directory and through the bin/ link.
#   deb:   builds the .deb with CPack, checks its control data, its documents and lintian's
#          verdict (no errors), and unpacks it with dpkg -x
#   plain: `cmake --install` with a scratch prefix
# Usage: test-install.sh deb|plain BUILD_DIR
set -euo pipefail
mode=${1:-}
[ "$mode" = deb ] || [ "$mode" = plain ] || { echo "usage: $0 deb|plain BUILD_DIR" >&2; exit 2; }
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/xvfb.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/rovadel-install-XXXXXX")
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill -- -"$program_pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- Install ---------------------------------------------------------------------------------
root=$work/root
if [ "$mode" = deb ]; then
    if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log" >&2
        echo "FAIL: cpack could not build the package" >&2
        exit 1
    fi
    debs=("$work"/cpack/rovadel_*.deb)
    [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no rovadel_*.deb" >&2; exit 1; }
    deb=${debs[0]}
    echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

    # Control data
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = rovadel ] || fail "Package is '$(field Package)'"
    [[ "$(field Maintainer)" =~ ^Quelbo\ \<[^\ \<\>]+@[^\ \<\>]+\>$ ]] \
        || fail "Maintainer is '$(field Maintainer)', not Quelbo with a mail address"
    [ "$(field Recommends)" = adb ] || fail "Recommends is '$(field Recommends)'"
    depends=$(field Depends)
    echo "Depends: $depends"
    declare -A depended
    for name in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//' | tr -d ' '); do
        depended[$name]=1
    done
    [ -n "${depended[libjs-leaflet]:-}" ] || fail "Depends lacks libjs-leaflet"

    # Every library that the executables link must come from a package that Depends names.
    for executable in "$build/bin/rovadel" "$build/bin/testprovider/adb"; do
        for library in $(objdump -p "$executable" | awk '$1 == "NEEDED" { print $2 }'); do
            path=$(ldd "$executable" | awk -v lib="$library" '$1 == lib { print $3 }')
            owner=
            for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
                owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) \
                    && [ -n "$owner" ] && break
            done
            if [ -z "$owner" ]; then
                fail "no Debian package holds $library ($path)"
            elif [ -z "${depended[$owner]:-}" ]; then
                fail "$library comes from $owner, which Depends does not name"
            fi
        done
    done

    dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles >"$work/conffiles" 2>/dev/null \
        || fail "the package has no conffiles"
    grep -qx /etc/rovadel/tiles.js "$work/conffiles" || fail "tiles.js is not a conffile"

    # Lintian as a distribution runs it: errors fail, the warnings left are listed in the README.
    if ! command -v lintian >/dev/null; then
        fail "lintian is not installed (scripts/test.sh installs it)"
    elif ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
        cat "$work/lintian.log" >&2
        fail "lintian reports errors"
    else
        grep -v '^running with root' "$work/lintian.log" || true
    fi

    dpkg -x "$deb" "$root"
    prefix=$root/usr

    # The documents: the README, a machine-readable copyright, and a changelog whose newest entry
    # is this package's version, each as Debian's tools compress them.
    doc=$prefix/share/doc/rovadel
    version=$(field Version)
    for file in changelog.Debian.gz README.md.gz; do
        gzip -t "$doc/$file" 2>/dev/null || fail "$file is not gzip-compressed"
        [ "$(od -An -tu1 -j4 -N4 "$doc/$file" | tr -d ' ')" = 0000 ] \
            || fail "$file carries a time stamp (not gzip -n)"
    done
    zcat "$doc/README.md.gz" 2>/dev/null | cmp -s - "$here/../../README.md" \
        || fail "README.md.gz is not the source tree's README.md (build again to configure anew)"
    changelog=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null \
                | dpkg-parsechangelog -l - -S Version 2>/dev/null) || changelog=
    [ "$changelog" = "$version" ] \
        || fail "the changelog's newest entry is '$changelog', the package's version '$version'"
    head -n 1 "$doc/copyright" \
        | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "copyright is not in the machine-readable format"
    grep -q '^Files: \*$' "$doc/copyright" || fail "copyright has no paragraph for all files"
    [ -s "$prefix/share/man/man1/rovadel.1.gz" ] || fail "the manual page is missing"
    # libjs-leaflet, a dependency, as this machine has it: the package's relative link finds it.
    mkdir -p "$root/usr/share/javascript"
    ln -s /usr/share/javascript/leaflet "$root/usr/share/javascript/leaflet"
else
    prefix=$root/usr/local
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
        || { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
fi

# --- Layout ----------------------------------------------------------------------------------
lib=$prefix/lib/rovadel
[ "$(readlink "$prefix/bin/rovadel")" = ../lib/rovadel/rovadel ] \
    || fail "bin/rovadel is not a link to ../lib/rovadel/rovadel"
[ -x "$lib/rovadel" ] && [ ! -L "$lib/rovadel" ] || fail "lib/rovadel/rovadel is missing"
[ -f "$lib/map.html" ] || fail "map.html is not beside the executable"
[ -x "$lib/testprovider/adb" ] && [ ! -L "$lib/testprovider/adb" ] \
    || fail "lib/rovadel/testprovider/adb (the test-provider bridge) is missing"
"$prefix/bin/rovadel-play" --version 2>/dev/null | grep -q "^rovadel-play " || fail "bin/rovadel-play is missing or does not run"
[ ! -e "$prefix/bin/adb" ] || fail "the bridge must not stand in for adb on the search path"
# With nothing to translate, the bridge hands the command to the real adb.
"$lib/testprovider/adb" version 2>&1 | grep -q "^Android Debug Bridge" \
    || fail "the installed bridge does not pass adb version on to the real adb"
page_files=(leaflet/leaflet.js leaflet/leaflet.css leaflet/images/marker-icon.png)
# The package's tiles.js names /etc/rovadel/tiles.js of the system, checked below.
[ "$mode" = deb ] || page_files+=(tiles.js)
for file in "${page_files[@]}"; do
    [ -f "$lib/$file" ] || fail "$file does not resolve beside the executable"
done
if [ "$mode" = deb ]; then
    [ "$(readlink -f "$lib/leaflet")" = "$(readlink -f "$root/usr/share/javascript/leaflet")" ] \
        || fail "leaflet is not a link to libjs-leaflet's folder"
    # Absolute, from /usr to /etc: it names the system's file, which the scratch root lacks.
    [ "$(readlink "$lib/tiles.js")" = /etc/rovadel/tiles.js ] \
        || fail "tiles.js is not a link to /etc/rovadel/tiles.js"
    cmp -s "$root/etc/rovadel/tiles.js" "$here/../../src/map/tiles.js" \
        || fail "the package's /etc/rovadel/tiles.js is not src/map/tiles.js"
else
    [ ! -L "$lib/leaflet" ] && [ ! -L "$lib/tiles.js" ] \
        || fail "a plain install must copy Leaflet and tiles.js, not link them"
    [ ! -e "$root/etc" ] || fail "a plain install wrote outside its prefix"
fi
# The example tracks, where the README points to them, as the source tree has them.
examples=$prefix/share/rovadel/examples
for track in "$here"/../../examples/*.gpx; do
    cmp -s "$track" "$examples/$(basename "$track")" \
        || fail "share/rovadel/examples/$(basename "$track") is missing or differs"
done
[ "$(find "$examples" -type f | wc -l)" = "$(ls "$here"/../../examples/*.gpx | wc -l)" ] \
    || fail "share/rovadel/examples holds other files than the example tracks"
for file in share/applications/org.quelbo.Rovadel.desktop \
            share/metainfo/org.quelbo.Rovadel.metainfo.xml \
            share/icons/hicolor/256x256/apps/org.quelbo.Rovadel.png \
            share/icons/hicolor/scalable/apps/org.quelbo.Rovadel.svg; do
    [ -s "$prefix/$file" ] || fail "$file is missing"
done
# The companion app, where the build made one: the same file, ready for adb install.
if [ -f "$build/android/rovadel-companion.apk" ]; then
    cmp -s "$build/android/rovadel-companion.apk" "$prefix/share/rovadel/rovadel-companion.apk" \
        || fail "share/rovadel/rovadel-companion.apk is missing or not the built APK"
fi
desktop-file-validate "$prefix/share/applications/org.quelbo.Rovadel.desktop" \
    || fail "the installed desktop entry does not validate"
if [ "$mode" = deb ]; then
    # The metainfo, its desktop entry and the icon, checked together as a distribution would.
    appstreamcli validate-tree --no-net "$root" >"$work/validate-tree.log" 2>&1 \
        || { cat "$work/validate-tree.log" >&2; fail "appstreamcli validate-tree"; }
fi

# --- Start it from the scratch root ----------------------------------------------------------
home=$work/home
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || { echo "FAIL: no unused loopback port found" >&2; exit 1; }

start_xvfb
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
# The proxy on the discard port keeps the page's tile requests on this machine; js.info shows
# the page's console, where the load-check scripts write and script errors appear.
(cd "$work" && exec setsid env HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    ANDROID_ADB_SERVER_ADDRESS=127.0.0.1 ANDROID_ADB_SERVER_PORT="$port" \
    QTWEBENGINE_CHROMIUM_FLAGS=--proxy-server=127.0.0.1:9 QT_LOGGING_RULES=js.info=true \
    "${sandbox[@]}" "$prefix/bin/rovadel" >"$work/stdout" 2>"$work/stderr") &
program_pid=$!

# Waits, for up to 120 s and while the program runs, until its error output has a line matching
# each pattern.
wait_for_stderr() {
    local pattern missing
    for _ in $(seq 1200); do
        missing=
        for pattern in "$@"; do
            grep -q -- "$pattern" "$work/stderr" || { missing=1; break; }
        done
        [ -z "$missing" ] && return 0
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

if ! wait_for_stderr '^js: \[object HTMLDivElement\]' '^file name ""'; then
    cat "$work/stderr" >&2
    fail "the installed program did not load its map page"
fi
if grep -q '^js: .*\(Uncaught\|is not defined\)' "$work/stderr"; then
    grep '^js: ' "$work/stderr" >&2
    fail "the installed page reported script errors"
fi
# The launch command ran adb, which found nothing on the chosen port and started no daemon.
# Its answer is written as a debug line once adb has ended, which on a busy machine, or with
# an adb that is slow to start, comes well after the page's lines: wait for that event.
if ! wait_for_stderr "cannot connect to daemon at tcp:127.0.0.1:$port"; then
    cat "$work/stderr" >&2
    fail "the launch command did not run adb against port $port"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the $mode install is laid out, validates and starts with its page"
