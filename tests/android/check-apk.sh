#!/usr/bin/env bash
# The companion app as packaged: what a phone checks at install, since none is here to ask.
# Manifest (identifiers of the window's commands, SDK floors, permissions, exported components
# and intent filters), signature (v2, which targetSdk 30+ needs), alignment, resources.arsc
# stored, and the dex passing the platform's structural check.
#   check-apk.sh APK
set -euo pipefail
apk=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/rovadel-apk-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

aapt dump badging "$apk" >"$work/badging"
expect_badging() {
    grep -qxF -- "$1" "$work/badging" || fail "badging lacks: $1"
}
expect_badging "sdkVersion:'23'"
expect_badging "targetSdkVersion:'34'"
expect_badging "uses-permission: name='android.permission.ACCESS_MOCK_LOCATION'"
grep -q "^package: name='org.quelbo.rovadel' versionCode='[1-9][0-9]*' versionName='[0-9.]*'" \
    "$work/badging" || fail "package line: $(grep '^package:' "$work/badging")"
grep -q "^launchable-activity: name='org.quelbo.rovadel.MainActivity'" "$work/badging" \
    || fail "MainActivity is not the launcher"
grep -q "^application-label:'Rovadel'" "$work/badging" || fail "no label Rovadel"
# Nothing but the mock location permission: no network at all.
permissions=$(grep -c "^uses-permission:" "$work/badging" || true)
[ "$permissions" = 1 ] || fail "$permissions permissions asked for: $(grep '^uses-permission:' "$work/badging")"

# The manifest tree flattened to a line per element and attribute, /name#index/...@attribute=value,
# the index counting the elements of that name under the same parent.
aapt dump xmltree "$apk" AndroidManifest.xml | awk '
    function depth_of(line) { return (match(line, /[^ ]/) - 1) / 2 }
    /^ *E: / {
        depth = depth_of($0)
        parent = depth > 1 ? element[depth - 1] : ""
        count[parent, $2]++
        element[depth] = parent "/" $2 "#" count[parent, $2]
        print element[depth]
        next
    }
    /^ *A: / {
        attribute = substr($0, index($0, "A: ") + 3)
        sub(/\(0x[0-9a-f]+\)=/, "=", attribute)
        sub(/ \(Raw:.*/, "", attribute)
        print element[depth_of($0) - 1] "@" attribute
    }' >"$work/tree"
tree_has() {
    grep -qF -- "$1" "$work/tree" || fail "manifest lacks $1"
}
tree_has '/manifest#1@package="org.quelbo.rovadel"'
tree_has '@android:minSdkVersion=(type 0x10)0x17'
tree_has '@android:targetSdkVersion=(type 0x10)0x22'
# Android 12+ refuses to install an app targeting 31+ whose components do not say exported.
for component in activity receiver service provider activity-alias; do
    while read -r element; do
        grep -qxF "$element@android:exported=(type 0x12)0xffffffff" "$work/tree" \
            || fail "$element has no android:exported=\"true\""
    done < <(grep -E "/$component#[0-9]+\$" "$work/tree" || true)
done
grep -qE '/activity#1@android:name=".MainActivity"$' "$work/tree" || fail "no .MainActivity"
receiver=$(grep -E '/receiver#[0-9]+@android:name=".MockLocationReceiver"$' "$work/tree" \
           | sed 's/@.*//')
if [ -z "$receiver" ]; then
    fail "no .MockLocationReceiver"
else
    grep -qxF "$receiver@android:permission=\"android.permission.DUMP\"" "$work/tree" \
        || fail "the receiver takes broadcasts from any app, not only adb's shell"
    awk -v r="$receiver/" 'index($0, r) == 1' "$work/tree" >"$work/receiver"
    # The set-location filter: its action and the geo scheme. The restore filter: its action
    # and no data, since the restore intent has none (Android 13+ matches explicit intents).
    set_filter=$(grep -F '@android:name="org.quelbo.rovadel.ACTION_SET_LOCATION"' \
                 "$work/receiver" | sed 's|/action#.*||')
    restore_filter=$(grep -F '@android:name="org.quelbo.rovadel.ACTION_RESTORE_LOCATION"' \
                     "$work/receiver" | sed 's|/action#.*||')
    [ -n "$set_filter" ] || fail "the receiver has no filter for ACTION_SET_LOCATION"
    [ -n "$restore_filter" ] || fail "the receiver has no filter for ACTION_RESTORE_LOCATION"
    if [ -n "$set_filter" ]; then
        grep -qxF "$set_filter/data#1@android:scheme=\"geo\"" "$work/receiver" \
            || fail "the ACTION_SET_LOCATION filter does not name the geo scheme"
    fi
    if [ -n "$restore_filter" ]; then
        ! grep -qF "$restore_filter/data" "$work/receiver" \
            || fail "the restore filter asks for data, which the restore intent has not"
    fi
fi

apksigner verify --verbose "$apk" >"$work/verify" 2>&1 || { cat "$work/verify" >&2; fail "apksigner verify"; }
grep -qx "Verified using v2 scheme (APK Signature Scheme v2): true" "$work/verify" \
    || fail "no v2 signature: $(cat "$work/verify")"
zipalign -c -p 4 "$apk" || fail "not 4-aligned (zipalign -c)"
unzip -v "$apk" | awk '$NF == "resources.arsc" { print $2 }' | grep -qx Stored \
    || fail "resources.arsc is compressed: targetSdk 30+ refuses that"
unzip -p "$apk" classes.dex >"$work/classes.dex"
dexdump "$work/classes.dex" >"$work/dexdump" 2>&1 || { cat "$work/dexdump" >&2; fail "dexdump"; }

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "$apk: manifest, signature and alignment as a phone wants them ($(stat -c %s "$apk") bytes)"
