# Sourced by the with-*.sh wrappers. start_xvfb ROOT SIZE: starts a private Xvfb of SIZE (WIDTHxHEIGHT) on a display
# that Xvfb picks itself, its log in ROOT; sets xvfb to its process and exports DISPLAY. Fails, saying why, when it
# does not come up within 10 seconds.
start_xvfb() {
    local root=$1 size=$2
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
    xvfb=$!
    for _ in $(seq 200); do
        [ -s "$root/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$root/display" ]; then
        echo "$(basename "$0"): Xvfb did not start: $(cat "$root/xvfb.log")" >&2
        return 1
    fi
    export DISPLAY=":$(cat "$root/display")"
}
