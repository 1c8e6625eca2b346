#!/usr/bin/env bash
# install.sh BUILD VERSION APP_ID: installs into a temporary prefix and checks what a desktop sees there with
# the real validators: the menu entry and every file it names, the metainfo, the icons, the manual pages,
# --help and --version of both programs.
set -euo pipefail
build=$1 version=$2 id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Into a staging root as a package build does, under the loosest umask: every directory and file is writable by its
# owner alone, the programs can be run by all, and none of them carries a search path for its libraries (an empty
# entry there is the directory it is started in).
(umask 000 && DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null)
while IFS= read -r -d '' entry; do
    path=${entry#* } mode=${entry%% *}
    case $path in
    */usr/bin/* | */usr/libexec/orvane/* | */usr/share/orvane/prepare-pgp-dir) want=755 ;;
    *) [ -d "$path" ] && want=755 || want=644 ;;
    esac
    [ "$mode" = "$want" ] || fail "${path#"$work/stage"} is installed with mode $mode, not $want"
done < <(find "$work/stage" -mindepth 1 ! -type l -printf '%m %p\0')
for program in "$work"/stage/usr/bin/* "$work"/stage/usr/libexec/orvane/*; do
    readelf -d "$program" >"$work/dynamic.txt" 2>/dev/null || continue
    grep -E '\((RPATH|RUNPATH)\)' "$work/dynamic.txt" && fail "${program#"$work/stage"} carries a library search path"
done
[ -x "$work/stage/usr/libexec/orvane/orvane" ] || fail "the staged install holds no program"

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" | { grep -v ': hint: ' || true; } >"$work/validate.txt"
[ -s "$work/validate.txt" ] && fail "desktop-file-validate: $(cat "$work/validate.txt")"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.txt" 2>&1 \
    || fail "appstreamcli validate: $(cat "$work/appstream.txt")"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "metainfo names no release $version"

entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = "orvane %f" ] || fail "Exec is '$(entry Exec)'"
for key in Exec TryExec; do
    program=$(entry $key | cut -d' ' -f1)
    [ -x "$prefix/bin/$program" ] || fail "$key names $program, which is not in $prefix/bin"
done
icon=$(entry Icon)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
for size in 16 22 24 32 48 64 128 256 512; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} icon"
        continue
    fi
    # The PNG header holds width and height as 32-bit numbers from byte 16.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x$height"
done
for mime in application/pgp-encrypted application/pgp-signature application/pgp-keys; do
    grep -q "^MimeType=.*$mime;" "$desktop" || fail "the entry does not open $mime"
    grep -qF "<mediatype>$mime</mediatype>" "$metainfo" || fail "the metainfo does not name $mime"
done
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "no launchable"
# The screenshots the metainfo shows are the README's.
for shot in $(sed -n 's|.*<image type="source">.*/\([^/<]*\)</image>.*|\1|p' "$metainfo"); do
    grep -qF "(docs/$shot)" "$(dirname "$0")/../../README.md" || fail "screenshot $shot is not in the README"
done

# --help and --version answer without touching the PGP directory, and only as the whole command line.
export HOME=$work/home PGPPATH=$work/pgp
mkdir -p "$HOME"
[ "$("$prefix/bin/orvane" --version)" = "Orvane $version" ] || fail "orvane --version: $("$prefix/bin/orvane" --version)"
"$prefix/bin/orvane" --help >"$work/help.txt" || fail "orvane --help failed"
grep -q '^Usage: orvane \[FILE\]' "$work/help.txt" || fail "orvane --help: $(cat "$work/help.txt")"
[ -e "$PGPPATH" ] && fail "orvane --help or --version prepared the PGP directory"
[ "$("$prefix/bin/orvane-pgp" --version | head -n 1)" = "orvane-pgp (Orvane) $version" ] || fail "orvane-pgp --version"
"$prefix/bin/orvane-pgp" --help >"$work/help.txt" || fail "orvane-pgp --help failed"
grep -q -- '-kv' "$work/help.txt" || fail "orvane-pgp --help: $(cat "$work/help.txt")"
status=0
"$prefix/bin/orvane-pgp" -q file >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] || fail "orvane-pgp -q exits with $status"
grep -q "^Unknown option '-q'.$" "$work/err.txt" && grep -q '^Usage: orvane-pgp ' "$work/err.txt" \
    || fail "orvane-pgp -q: $(cat "$work/err.txt")"
[ -s "$work/out.txt" ] && fail "orvane-pgp -q wrote on standard output"

# Started in a directory that holds tools of someone else's, with an empty, "." or relative entry in PATH, the
# launcher and what it runs use the system's.
planted=$work/planted
mkdir -p "$planted/tools"
for tool in readlink dirname realpath stat mkdir ln; do
    for where in "$planted" "$planted/tools"; do
        printf '#!/bin/sh\necho "$0" >>%s/ran\nexec /usr/bin/%s "$@"\n' "$planted" "$tool" >"$where/$tool"
        chmod 755 "$where/$tool"
    done
done
for search_path in ":$PATH" ".:$PATH" "tools:$PATH" "tools"; do
    rm -f "$planted/ran"
    (cd "$planted" && PATH=$search_path "$prefix/bin/orvane" --version) >/dev/null 2>&1 \
        || fail "with PATH $search_path the launcher failed"
    [ -e "$planted/ran" ] && fail "with PATH $search_path the launcher ran $(cat "$planted/ran")"
done

# The manual pages render without a warning, and say what they must.
for page in orvane orvane-pgp; do
    file=$prefix/share/man/man1/$page.1.gz
    [ -f "$file" ] || { fail "no manual page $page(1)"; continue; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" >"$work/$page.txt" 2>"$work/$page.err" \
        || fail "man $page failed"
    [ -s "$work/$page.err" ] && fail "man $page: $(cat "$work/$page.err")"
    for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES EXAMPLES; do
        grep -q "^$heading" "$work/$page.txt" || fail "$page(1) has no $heading"
    done
    grep -qF "Orvane $version" "$work/$page.txt" || fail "$page(1) does not name version $version"
done
for text in PGPPATH TEMP ORVANE.ini PGP1.PIF PGP2.PIF '~PRKEYS.PIF' '--help' '--version'; do
    grep -qF -- "$text" "$work/orvane.txt" || fail "orvane(1) does not mention $text"
done
# They name the files where this install put them.
for file in "$prefix/libexec/orvane/orvane" "$prefix/share/orvane/pgpdir/" "$prefix/bin/orvane\\-pgp"; do
    gzip -dc "$prefix/share/man/man1/orvane.1.gz" | grep -qF "$file" || fail "orvane(1) does not name $file"
done
grep -q '^EXIT STATUS' "$work/orvane-pgp.txt" || fail "orvane-pgp(1) has no EXIT STATUS"
for text in PGPPASSFD GNUPGHOME -sta -es -ka -kr -kx -kg -kv +batchmode; do
    grep -qF -- "$text" "$work/orvane-pgp.txt" || fail "orvane-pgp(1) does not mention $text"
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "installed files check out"
