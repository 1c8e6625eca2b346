#!/usr/bin/env bash
# prepare-pgp-dir.sh SOURCE PROGRAM: the PGP directory preparation links PGP.EXE to the installed orvane-pgp,
# replaces what an older Orvane left there, and keeps what is not Orvane's.
set -euo pipefail
source_dir=$1 program=$2
prepare=$source_dir/scripts/prepare-pgp-dir templates=$source_dir/pgpdir
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The engine as installed, in a prefix of its own.
mkdir -p "$work/usr/bin"
cp "$program" "$work/usr/bin/orvane-pgp"
installed=$work/usr/bin/orvane-pgp

# Each case: what lies in the PGP directory before, and whether it is ours (to be replaced by the link).
case_setup() {
    local dir=$1 what=$2
    case $what in
    nothing) ;;
    copy-of-ours) cp "$program" "$dir/PGP.EXE" ;;
    copy-of-0.1.0)
        # An older build, known by a text of its own.
        printf '\177ELF...GnuPG cannot be used: its engine is missing or too old.\n...' >"$dir/PGP.EXE" ;;
    link-to-old-prefix) ln -s /usr/local/bin/orvane-pgp "$dir/PGP.EXE" ;;
    link-to-build-tree) ln -s "$program" "$dir/PGP.EXE" ;;
    foreign-program) printf '#!/bin/sh\n# PGP 2.6.3i for Unix\nexec /opt/pgp/pgp "$@"\n' >"$dir/PGP.EXE" ;;
    foreign-link) ln -s /opt/pgp/bin/pgp "$dir/PGP.EXE" ;;
    foreign-folder) mkdir "$dir/PGP.EXE" ;;
    esac
}

for what in nothing copy-of-ours copy-of-0.1.0 link-to-old-prefix link-to-build-tree foreign-program foreign-link \
    foreign-folder; do
    dir=$work/$what/pgp
    mkdir -p "$dir"
    case_setup "$dir" "$what"
    printf '[Program]\nProgram=PGP.EXE\nTitle=My PGP\nCloseOnExit=No\n' >"$dir/PGP1.PIF"
    before=$(cd "$dir" && ls -l --time-style=+ PGP.EXE 2>/dev/null; cksum PGP.EXE 2>/dev/null || true)
    if ! "$prepare" "$dir" "$installed" "$templates" 2>"$work/err.txt"; then
        fail "$what: prepare-pgp-dir failed: $(cat "$work/err.txt")"
        continue
    fi
    case $what in
    foreign-*)
        after=$(cd "$dir" && ls -l --time-style=+ PGP.EXE 2>/dev/null; cksum PGP.EXE 2>/dev/null || true)
        [ "$before" = "$after" ] || fail "$what: PGP.EXE was changed" ;;
    *)
        [ -L "$dir/PGP.EXE" ] && [ "$(readlink "$dir/PGP.EXE")" = "$installed" ] \
            || fail "$what: PGP.EXE is not a link to $installed: $(ls -l "$dir/PGP.EXE")"
        "$dir/PGP.EXE" --version | grep -q '^orvane-pgp (Orvane) ' || fail "$what: PGP.EXE does not run" ;;
    esac
    grep -q 'Title=My PGP' "$dir/PGP1.PIF" || fail "$what: a PIF that was there was replaced"
    cmp -s "$templates/PGP2.PIF" "$dir/PGP2.PIF" && cmp -s "$templates/~PRKEYS.PIF" "$dir/~PRKEYS.PIF" \
        || fail "$what: the missing PIFs were not placed"
    leftovers=$(find "$dir" -name '*.new.*')
    [ -z "$leftovers" ] || fail "$what: left behind $leftovers"
done

# The directory is created for its owner only; a second run changes nothing; a program that is not there
# gives no dangling link.
dir=$work/fresh/pgp
"$prepare" "$dir" "$installed" "$templates"
[ "$(stat -c %a "$dir")" = 700 ] || fail "the new PGP directory is $(stat -c %a "$dir")"
inode=$(stat -c %i "$dir/PGP.EXE")
"$prepare" "$dir" "$installed" "$templates"
[ "$(stat -c %i "$dir/PGP.EXE")" = "$inode" ] || fail "a second run replaced a link that was right"
dir=$work/missing/pgp
if "$prepare" "$dir" "$work/nowhere/orvane-pgp" "$templates" 2>/dev/null; then
    fail "a missing program was accepted"
fi
[ -e "$dir/PGP.EXE" ] || [ -L "$dir/PGP.EXE" ] && fail "a missing program was linked"

# A PGP directory that others could change, or that lies where others could, gets nothing: names planted there
# would take what is written, and Orvane will not run PGP from it. The run fails naming the path.
refuse_setup() {
    local base=$1 what=$2
    case $what in
    others-can-write) mkdir -p "$base/pgp" && chmod 777 "$base/pgp" ;;
    group-can-write) mkdir -p "$base/pgp" && chgrp 100 "$base/pgp" && chmod 775 "$base/pgp" ;;
    another-users) mkdir -p "$base/pgp" && chown 65534:65534 "$base/pgp" ;;
    under-a-writable-folder) mkdir -p "$base/pgp" && chmod 777 "$base" ;;
    new-under-a-writable-folder) mkdir -p "$base" && chmod 777 "$base" ;;
    link-to-another-users)
        mkdir -p "$base/theirs" && chown 65534:65534 "$base/theirs" && ln -s theirs "$base/pgp" ;;
    esac
}
for what in others-can-write group-can-write another-users under-a-writable-folder new-under-a-writable-folder \
    link-to-another-users; do
    base=$work/refused/$what
    mkdir -p "$base"
    refuse_setup "$base" "$what"
    before=$(find "$base" -printf '%p %m %u\n' | sort)
    if "$prepare" "$base/pgp" "$installed" "$templates" 2>"$work/err.txt"; then
        fail "$what: prepare-pgp-dir went on"
    else
        grep -qF "$work/refused/$what" "$work/err.txt" || fail "$what: the message names no path: $(cat "$work/err.txt")"
    fi
    [ "$(find "$base" -printf '%p %m %u\n' | sort)" = "$before" ] || fail "$what: something was written: $(ls -lR "$base")"
done

# What the rule lets pass is prepared, whatever its name: beside a sticky folder of root's such as /tmp, in a folder
# that only the user's own group may write to, under a link, and named with blanks, a line end or a leading dash.
sticky=$work/sticky
mkdir -p "$sticky" && chmod 1777 "$sticky"
mkdir -p "$work/own-group/pgp" && chgrp "$(id -g)" "$work/own-group/pgp" && chmod 775 "$work/own-group/pgp"
mkdir -p "$work/linked/real" && ln -s real "$work/linked/pgp"
newline_dir="$work/line
end/pgp"
for dir in "$sticky/pgp" "$work/own-group/pgp" "$work/linked/pgp" "$work/with blanks/pgp" "$newline_dir" -dash/pgp; do
    (cd "$work" && "$prepare" "$dir" "$installed" "$templates") 2>"$work/err.txt" \
        || { fail "'$dir' was refused: $(cat "$work/err.txt")"; continue; }
    case $dir in -*) dir=$work/$dir ;; esac
    [ "$(readlink "$dir/PGP.EXE")" = "$installed" ] || fail "'$dir': PGP.EXE is not a link to $installed"
    cmp -s "$templates/PGP1.PIF" "$dir/PGP1.PIF" && cmp -s "$templates/~PRKEYS.PIF" "$dir/~PRKEYS.PIF" \
        || fail "'$dir': the PIFs were not placed"
done
[ "$(stat -c %a "$work/own-group/pgp")" = 775 ] || fail "a PGP directory that was there had its mode changed"
# Orvane reads PGPPATH without its trailing blanks: that directory is prepared, and none named with them is made.
"$prepare" "$work/trailing/pgp  " "$installed" "$templates" || fail "a PGPPATH with trailing blanks was refused"
[ "$(readlink "$work/trailing/pgp/PGP.EXE")" = "$installed" ] || fail "a PGPPATH with trailing blanks: no PGP.EXE"
[ -e "$work/trailing/pgp  " ] && fail "a PGPPATH with trailing blanks made a directory named with them"

# A stale copy in a directory the user may not change stays, with a word why; the rest goes on. Root may
# change any directory, so a root run drops to nobody for this.
dir=$work/locked/pgp
mkdir -p "$dir"
cp "$program" "$dir/PGP.EXE"
cp "$templates"/* "$dir/"
chmod 755 "$work" "$work/locked"
chmod 555 "$dir"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
if "${as_user[@]}" "$prepare" "$dir" "$installed" "$templates" 2>"$work/err.txt"; then
    grep -qF "$dir/PGP.EXE stays as it was" "$work/err.txt" || fail "a locked directory: no word why"
    [ -f "$dir/PGP.EXE" ] && ! [ -L "$dir/PGP.EXE" ] && cmp -s "$program" "$dir/PGP.EXE" \
        || fail "a locked directory: PGP.EXE was changed"
else
    fail "a locked directory stopped the preparation: $(cat "$work/err.txt")"
fi
chmod 755 "$dir"

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "PGP directories prepared as expected"
