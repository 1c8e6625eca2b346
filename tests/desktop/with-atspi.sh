#!/usr/bin/env bash
# with-atspi.sh COMMAND [ARGUMENT...]: runs COMMAND on a private X server inside a private D-Bus session whose
# accessibility bus is up, with Qt's bridge to it switched on: what a screen reader would read, COMMAND reads.
# HOME and XDG_RUNTIME_DIR point into a temporary directory that is removed afterwards. Exits with COMMAND's status.
set -uo pipefail

if [ -n "${ORVANE_WITH_ATSPI_SESSION:-}" ]; then
    unset ORVANE_WITH_ATSPI_SESSION
    # The bus is started on demand; Qt only looks for it once, at start, so it is asked for first.
    if ! timeout 20 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null; then
        echo "with-atspi: the accessibility bus did not start (package at-spi2-core)" >&2
        exit 1
    fi
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
    exit $?
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-atspi.XXXXXX") || exit 1
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
mkdir -m 700 "$root/home" "$root/runtime"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
# Xvfb picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
    [ -s "$root/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$root/display" ]; then
    echo "with-atspi: Xvfb did not start: $(cat "$root/xvfb.log")" >&2
    exit 1
fi
export DISPLAY=":$(cat "$root/display")"
status=0
ORVANE_WITH_ATSPI_SESSION=1 dbus-run-session -- "$0" "$@" || status=$?
exit $status
