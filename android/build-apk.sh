#!/usr/bin/env bash
# Builds the companion app from its smali sources with Debian's tools alone: assemble, package
# against framework-res.apk, align, sign (v1+v2+v3), then verify the signature and alignment.
#   build-apk.sh OUT.apk WORK_DIR VERSION_NAME VERSION_CODE [KEYSTORE ALIAS]
# Without a keystore it signs with the machine's Android debug key, ~/.android/debug.keystore
# (made when missing), so APKs built on one machine update each other in place. Another
# keystore's passwords come only from the environment: ROVADEL_APK_KEYSTORE_PASS and
# ROVADEL_APK_KEY_PASS (the store's password when unset).
set -euo pipefail
out=$1 work=$2 version_name=$3 version_code=$4 keystore=${5:-} alias=${6:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
framework=${ROVADEL_FRAMEWORK_RES:-/usr/share/android-framework-res/framework-res.apk}

rm -rf "$work"
mkdir -p "$work"
smali a -a 23 -o "$work/classes.dex" "$here/smali"
aapt package -f -M "$here/AndroidManifest.xml" -S "$here/res" -I "$framework" \
     --version-code "$version_code" --version-name "$version_name" -F "$work/unaligned.apk"
# The path inside the APK is the path given.
(cd "$work" && aapt add unaligned.apk classes.dex >/dev/null)
# Before signing: targetSdk 30+ wants resources.arsc stored and 4-aligned, which aapt does.
zipalign -f -p 4 "$work/unaligned.apk" "$work/aligned.apk"

if [ -z "$keystore" ]; then
    keystore=$HOME/.android/debug.keystore
    alias=androiddebugkey
    # Android's published debug-key convention, not a secret; still never on a command line.
    export ROVADEL_APK_KEYSTORE_PASS=android ROVADEL_APK_KEY_PASS=android
    if [ ! -f "$keystore" ]; then
        mkdir -p "$(dirname "$keystore")"
        # Two builds at once must not make two keys.
        (
            flock 9
            if [ ! -f "$keystore" ]; then
                keytool -genkeypair -keystore "$keystore.new" -storetype PKCS12 \
                        -alias androiddebugkey -keyalg RSA -keysize 2048 -validity 10000 \
                        -dname "CN=Android Debug,O=Android,C=US" \
                        -storepass:env ROVADEL_APK_KEYSTORE_PASS \
                        -keypass:env ROVADEL_APK_KEY_PASS >/dev/null 2>&1
                mv "$keystore.new" "$keystore"
                echo "Made the Android debug key $keystore"
            fi
        ) 9<"$(dirname "$keystore")"
    fi
else
    [ -f "$keystore" ] || { echo "ROVADEL_APK_KEYSTORE: no such file: $keystore" >&2; exit 1; }
    [ -n "$alias" ] || { echo "ROVADEL_APK_KEY_ALIAS is not set for $keystore" >&2; exit 1; }
    [ -n "${ROVADEL_APK_KEYSTORE_PASS:-}" ] || {
        echo "Set ROVADEL_APK_KEYSTORE_PASS in the environment to sign with $keystore" >&2
        exit 1
    }
    export ROVADEL_APK_KEY_PASS=${ROVADEL_APK_KEY_PASS:-$ROVADEL_APK_KEYSTORE_PASS}
fi

apksigner sign --ks "$keystore" --ks-key-alias "$alias" \
          --ks-pass env:ROVADEL_APK_KEYSTORE_PASS --key-pass env:ROVADEL_APK_KEY_PASS \
          --v2-signing-enabled true --out "$work/signed.apk" "$work/aligned.apk"
apksigner verify "$work/signed.apk"
zipalign -c -p 4 "$work/signed.apk"
mv "$work/signed.apk" "$out"
echo "Built $out ($(stat -c %s "$out") bytes, signed with $keystore)"
