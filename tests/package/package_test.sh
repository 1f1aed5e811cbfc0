#!/usr/bin/env bash
# Lumora's Debian package as a user meets it: built with scripts/package, installed into this machine with
# apt-get, its programs run from the path in a folder outside the source tree (which is hidden from them
# when the machine allows a private mount namespace), its Help -> "User Manual" opening the manual installed
# beside the program in each language (help_opens_manual.sh), then removed, after which nothing it
# installed may be left. Needs root; the package is removed at the end whatever happened.
#
#   tests/package/package_test.sh BUILD_FOLDER SOURCE_ROOT TEST_PICTURE
set -euo pipefail

build=$1
root=$2
picture=$3
say() { printf 'package test: %s\n' "$*"; }
fail() { say "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "installs a package: run as root"
if dpkg-query -W -f='${Status}' lumora 2>/dev/null | grep -q 'ok installed'; then
    fail "a lumora package is already installed here; this test installs and removes its own"
fi

deb=$("$root/scripts/package" "$build" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
say "$(basename "$deb"), $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)"

work=$(mktemp -d /tmp/lumora-package.XXXXXX)
session=""
installed=0
cleanup() {
    local result=$?
    set +e
    [ -n "$session" ] && "$root/scripts/pw-session" stop "$session" >/dev/null 2>&1
    if [ "$installed" -eq 1 ]; then
        say "removing the package"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 lumora >"$work/remove.log" 2>&1 ||
            { cat "$work/remove.log"; result=1; }
        if dpkg-query -W -f='${Status}' lumora 2>/dev/null | grep -q 'installed'; then
            say "FAIL: lumora is still installed after apt-get purge"
            result=1
        fi
        # Every path the package brought (one that did not exist before it was installed) must be gone.
        local left=0
        while IFS= read -r path; do
            grep -qxF "$path" "$work/existed-before" && continue
            if [ -e "$path" ] || [ -L "$path" ]; then
                say "FAIL: left behind: $path"
                left=1
            fi
        done <"$work/package-paths"
        [ "$left" -eq 0 ] && say "nothing of the package is left ($(wc -l <"$work/package-paths") paths checked)"
        [ "$left" -eq 0 ] || result=1
    fi
    rm -rf "$work"
    exit "$result"
}
trap cleanup EXIT

# What exists before: shared folders such as /usr/share/applications stay after removal.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/deb-paths"
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/deb-paths" >"$work/existed-before"

say "apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
installed=1
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 \
    "./$(basename "$deb")" >"$work/install.log" 2>&1) || { cat "$work/install.log"; fail "apt-get install failed"; }
dpkg -L lumora | grep -v '^/\.$' >"$work/package-paths"
say "installed $(wc -l <"$work/package-paths") paths"

program=$(command -v Lumora) || fail "Lumora is not on the path after installation"
[ "$(readlink -f "$program")" = /usr/lib/lumora/Lumora ] || fail "Lumora on the path is $program -> $(readlink -f "$program")"

# A user's folder, outside the source tree, with the test picture in it.
home=$work/user
mkdir -p "$home/tmp"
cp "$picture" "$home/picture.png"
eval "$("$root/scripts/pw-session" start)"
session=$LUMORA_PW_SESSION

# Runs the installed program in the user's folder; the source tree is covered by an empty folder when
# the machine lets us make a private mount namespace, so nothing can come from it.
hidden=no
if unshare --mount sh -c "mount -t tmpfs none '$root'" 2>/dev/null; then hidden=yes; fi
say "source tree hidden from the installed programs: $hidden"
run_installed() {
    if [ "$hidden" = yes ]; then
        (cd "$home" && unshare --mount sh -c "mount -t tmpfs none '$root' && exec \"\$@\"" sh "$@")
    else
        (cd "$home" && "$@")
    fi
}

# --check-imports and the self-test of one installed Lumora (the program named by $1, a label in $2).
check_program() {
    local program=$1 label=$2 code report=$home/tmp/lumo_selftest.txt prefix
    prefix=$(dirname "$(dirname "$(readlink -f "$program")")")/  # the folder holding lib/lumora
    prefix=${prefix%lib/}
    set +e
    run_installed env QT_QPA_PLATFORM=offscreen "$program" --check-imports >"$work/check-imports.log" 2>&1
    code=$?
    set -e
    cat "$work/check-imports.log"
    [ "$code" -eq 0 ] || fail "$label: Lumora --check-imports exited with $code"
    say "$label: Lumora --check-imports: 0"

    rm -f "$report"
    set +e
    run_installed env TMPDIR="$home/tmp" HOME="$home" LUMORA_TEST_IMAGE="$home/picture.png" \
        timeout 120 "$program" --selftest >"$work/selftest.log" 2>&1
    code=$?
    set -e
    [ -f "$report" ] || { cat "$work/selftest.log"; fail "$label: the self-test wrote no report"; }
    sed "s/^/package test: $label: self-test: /" "$report"
    [ "$code" -eq 0 ] || { tail -n 30 "$work/selftest.log"; fail "$label: Lumora --selftest exited with $code"; }
    grep -qE "^engine [0-9.]+ from ${prefix}lib/lumora/liblumora-engine.so$" "$report" ||
        fail "$label: the self-test did not use the engine installed under $prefix"
    grep -qx "driver registered: True" "$report" || fail "$label: the engine does not find lumo-source beside it"
    grep -qx "RESULT: PASS" "$report" || fail "$label: the self-test did not pass"
    # The self-test passes on previews alone; a missing model or shader shows only in the engine's log.
    if grep '\[lumora error\]' "$work/selftest.log"; then fail "$label: the engine reported errors"; fi
    say "$label: Lumora --selftest: PASS, no engine errors"
}

# The user manual, beside the program, opened by Help in the interface's language.
help_manual() {  # program, label
    local runner=()
    if [ "$hidden" = yes ]; then runner=(unshare --mount sh -c "mount -t tmpfs none '$root' && exec \"\$@\"" sh); fi
    if ! (cd "$home" && "$root/tests/package/help_opens_manual.sh" "$1" "${runner[@]}") | sed "s/^/package test: $2: /"; then
        fail "$2: Help does not open the installed manual"
    fi
}

check_program "$program" "package"
for manual in Lumora_User_Manual.pdf Lumora_Manual_Usuario_ES.pdf; do
    grep -qx "/usr/lib/lumora/$manual" "$work/package-paths" || fail "the package lacks /usr/lib/lumora/$manual"
done
help_manual "$program" "package"

# The same install rules under another prefix, as a user's own `cmake --install`: the tree must work
# wherever it lands.
cmake --install "$build" --prefix "$work/elsewhere" >/dev/null
say "installed again with cmake --install --prefix $work/elsewhere"
check_program "$work/elsewhere/bin/Lumora" "other prefix"
help_manual "$work/elsewhere/bin/Lumora" "other prefix"
