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
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
start_xvfb "$root" 1024x768 || exit 1
status=0
ORVANE_WITH_ATSPI_SESSION=1 dbus-run-session -- "$0" "$@" || status=$?
exit $status
