# Sourced by the packaging test and scripts/screenshots.sh. start_xvfb starts a private Xvfb
# and points DISPLAY at it; stop_xvfb ends it (call it from the caller's EXIT trap). Xvfb picks
# a free display number itself (-displayfd), so several can start at once without the race of
# `xvfb-run -a`.

start_xvfb() {
    local dir tries=0
    dir=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
    ROVADEL_XVFB_PID=$!
    until [ -s "$dir/display" ]; do
        if ! kill -0 "$ROVADEL_XVFB_PID" 2>/dev/null || [ "$tries" -ge 300 ]; then
            echo "Xvfb did not start:" >&2
            cat "$dir/log" >&2
            rm -rf "$dir"
            return 1
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    export DISPLAY=":$(head -n 1 "$dir/display")"
    rm -rf "$dir"
}

stop_xvfb() {
    if [ -n "${ROVADEL_XVFB_PID:-}" ]; then
        kill "$ROVADEL_XVFB_PID" 2>/dev/null || true
        wait "$ROVADEL_XVFB_PID" 2>/dev/null || true
        ROVADEL_XVFB_PID=
    fi
}
