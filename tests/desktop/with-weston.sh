#!/usr/bin/env bash
# with-weston.sh COMMAND [ARGUMENT...]: runs COMMAND as a client of a private Weston, on its X11 back end inside a
# private Xvfb (which gives it a seat, so a clipboard, and lets xdotool type and click into it), on a private socket
# in a private XDG_RUNTIME_DIR. COMMAND gets DISPLAY (the Xvfb, for xdotool), WAYLAND_DISPLAY and
# QT_QPA_PLATFORM=wayland; HOME points into the temporary directory, which is removed afterwards. Weston's debug
# extension is on, so `weston-debug scene-graph` tells where the compositor put each window. Exits with COMMAND's
# status.
set -uo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-weston.XXXXXX") || exit 1
xvfb= weston=
cleanup() {
    [ -n "$weston" ] && kill "$weston" 2>/dev/null && wait "$weston" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -m 700 "$root/home" "$root/runtime"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
unset WAYLAND_DISPLAY

# Wider than the output: the pointer leaves Weston's window and comes back in where it is to be, since Weston
# takes the pointer's place only as it enters and follows its moves from there.
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
start_xvfb "$root" 1280x800 || exit 1

# No on-screen keyboard: it would rise over the window whenever a text field takes the keyboard.
printf '[input-method]\npath=\n' >"$root/weston.ini"
weston --backend=x11-backend.so --use-pixman --config="$root/weston.ini" --debug --idle-time=0 --width=1024 --height=768 \
    --socket=orvane-wayland >"$root/weston.log" 2>&1 &
weston=$!
export WAYLAND_DISPLAY=orvane-wayland
# Ready once its shell has put up the panel: windows mapped before that are placed by nobody.
ready=
for _ in $(seq 400); do
    if [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] \
        && timeout 5 weston-debug scene-graph 2>/dev/null | grep -q 'panel for output'; then
        ready=1
        break
    fi
    kill -0 "$weston" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$ready" ]; then
    echo "with-weston: Weston did not come up within 20 seconds: $(tail -n 20 "$root/weston.log")" >&2
    exit 1
fi
status=0
QT_QPA_PLATFORM=wayland "$@" || status=$?
exit $status
