#!/usr/bin/env bash
# Help -> "User Manual" of an installed Lumora opens the manual installed beside it, in the interface's
# language: the program runs on a private virtual display (started and stopped by process id) with a
# private settings folder, xdotool clicks the help button and chooses the menu's first entry, and a
# stand-in for xdg-open (what Qt hands a local file to) records the address it was given.
#
#   tests/package/help_opens_manual.sh PROGRAM [RUNNER...]
#
# PROGRAM is the installed bin/Lumora; RUNNER, when given, is a command that runs the program (the package
# test's runner, which hides the source tree). Checks English and Spanish; exits non-zero on the first
# wrong or missing address.
set -euo pipefail

program=$1
shift
runner=("$@")
say() { printf 'help manual: %s\n' "$*"; }
fail() { say "FAIL: $*"; exit 1; }

folder=$(dirname "$(readlink -f "$program")")
work=$(mktemp -d /tmp/lumora-help.XXXXXX)
xvfb=""
app=""
cleanup() {
    set +e
    [ -n "$app" ] && kill -TERM "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

mkdir -p "$work/fake-bin"
cat >"$work/fake-bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
EOF
chmod +x "$work/fake-bin/xdg-open"

check_language() {  # language, the manual's file name
    local language=$1 expected=$folder/$2 config=$work/config-$1 window="" opened=""
    mkdir -p "$config/Orvalis" "$config/run"
    chmod 700 "$config/run"
    printf '[General]\nlanguage=%s\n' "$language" >"$config/Orvalis/Lumora.conf"
    rm -f "$work/opened"
    # The update check reads a manifest that does not exist: no network, no banner over the window.
    "${runner[@]}" env PATH="$work/fake-bin:$PATH" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$config/run" \
        LUMORA_UPDATE_URL="$config/no-manifest.json" QT_QPA_PLATFORM=xcb "$program" >"$work/lumora-$language.log" 2>&1 &
    app=$!
    for _ in $(seq 1 200); do
        window=$(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$window" ] || { cat "$work/lumora-$language.log"; fail "$language: no Lumora window"; }
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The help button: the rail's last button, 44 px high, 10 px above the rail's end, which ends above
    # the status bar. Its menu's first entry is "User Manual".
    xdotool mousemove --window "$window" 30 $((HEIGHT - 55)) click 1
    sleep 0.4
    xdotool key Down Return
    for _ in $(seq 1 100); do [ -s "$work/opened" ] && break; sleep 0.05; done
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=""
    [ -s "$work/opened" ] || { cat "$work/lumora-$language.log"; fail "$language: Help -> User Manual opened nothing"; }
    opened=$(head -n 1 "$work/opened")
    [ "$opened" = "file://$expected" ] || fail "$language: Help -> User Manual opened '$opened', not file://$expected"
    say "$language: Help -> User Manual opens $expected"
}

[ -f "$folder/Lumora_User_Manual.pdf" ] || fail "no Lumora_User_Manual.pdf beside $folder/Lumora"
[ -f "$folder/Lumora_Manual_Usuario_ES.pdf" ] || fail "no Lumora_Manual_Usuario_ES.pdf beside $folder/Lumora"
check_language en Lumora_User_Manual.pdf
check_language es Lumora_Manual_Usuario_ES.pdf
