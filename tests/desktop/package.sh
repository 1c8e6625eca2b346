#!/usr/bin/env bash
# package.sh BUILD: cpack -G DEB from the build tree gives a package that lintian accepts, with the runtime
# dependencies named and everything a desktop needs under /usr, and whose programs run where it unpacks.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Made as a Debian user usually makes it, with the umask 002 of a private group: the package's modes must not follow.
(umask 002 && cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; exit 1; }
debs=("$work"/out/orvane_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single orvane_*.deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
id=org.orvane.Orvane
for file in /usr/bin/orvane /usr/bin/orvane-pgp /usr/libexec/orvane/orvane /usr/libexec/orvane/orvane-clipboard \
    /usr/share/orvane/prepare-pgp-dir \
    /usr/share/orvane/pgpdir/PGP1.PIF /usr/share/orvane/pgpdir/PGP2.PIF /usr/share/orvane/pgpdir/~PRKEYS.PIF \
    /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/icons/hicolor/48x48/apps/$id.png \
    /usr/share/icons/hicolor/256x256/apps/$id.png /usr/share/man/man1/orvane.1.gz \
    /usr/share/man/man1/orvane-pgp.1.gz /usr/share/doc/orvane/copyright; do
    grep -qxF "$file" "$work/files.txt" || fail "the package lacks $file"
done
dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ {print $1, $6}' >"$work/modes.txt"
[ -s "$work/modes.txt" ] && fail "the package holds files others could change: $(cat "$work/modes.txt")"
grep -v '^/usr/' "$work/files.txt" | grep -v '^/$' >"$work/outside.txt" || true
[ -s "$work/outside.txt" ] && fail "the package installs outside /usr: $(cat "$work/outside.txt")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6keychain1 libvterm0 libgpgme11 gnupg \
    libsecret-1-0 libxcb1; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *gnome-keyring* ]] || fail "no secret store is recommended"

lintian --no-cfg --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"

# The launcher finds the program and its engine relative to itself, wherever the tree lies.
dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/orvane" --version)" = "$(dpkg-deb -f "$deb" Version | sed 's/^/Orvane /')" ] \
    || fail "the packaged orvane --version: $("$work/root/usr/bin/orvane" --version 2>&1)"
"$work/root/usr/bin/orvane-pgp" --version | grep -q '^orvane-pgp (Orvane) ' || fail "the packaged orvane-pgp"
gzip -dc "$work/root/usr/share/man/man1/orvane.1.gz" >"$work/orvane.1"
grep -qF /usr/libexec/orvane/orvane "$work/orvane.1" && ! grep -qF /usr/local "$work/orvane.1" \
    || fail "the packaged orvane(1) does not name the files under /usr"
# Stripped, as Debian ships programs.
file_info=$(od -An -c -N4 "$work/root/usr/bin/orvane-pgp" | tr -d ' ')
[ "$file_info" = '177ELF' ] || fail "orvane-pgp is no ELF program"
if LC_ALL=C grep -qaF '.debug_info' "$work/root/usr/libexec/orvane/orvane"; then
    fail "the program is not stripped"
fi

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "package $(basename "$deb") checks out"
