#!/usr/bin/env bash
# The user manual's pictures of the real window, taken at build time: the control application in its
# shot mode (LUMORA_SHOT) on the test picture, on a virtual display and in a PipeWire session of its own,
# both started here and stopped by process id. Each picture is one start of the program with a private
# settings folder that chooses the language and the view and starts the camera at once.
#
#   take_shots.sh BIN_FOLDER TEST_PICTURE OUT_FOLDER SOURCE_ROOT
#
# OUT_FOLDER/en and OUT_FOLDER/es then hold: window.png (the window running, Processed view),
# original.png, mask.png, split.png (the other views) and camera.png (the "Camera" page). The camera page
# is opened by a click on its rail button (xdotool), the only picture that needs one.
set -euo pipefail

bin=$1
picture=$2
out=$3
root=$4
say() { printf 'manual shots: %s\n' "$*" >&2; }

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup installs it)"; exit 1; }
done
[ -f "$picture" ] || { say "no test picture at $picture (scripts/setup extracts it)"; exit 1; }

work=$(mktemp -d /tmp/lumora-shots.XXXXXX)
xvfb=""
session=""
cleanup() {
    set +e
    [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    [ -n "$session" ] && "$root/scripts/pw-session" stop "$session" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb picks a free number itself and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; say "Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$work/display")

# The camera the engine brings up needs PipeWire: a private session.
eval "$("$root/scripts/pw-session" start)"
session=$LUMORA_PW_SESSION

# The engine's frames go through the machine's one shared memory section: in a private /dev/shm when the
# machine allows a private mount namespace, so that a camera test running meanwhile sees none of them.
private_shm=no
if unshare --mount sh -c 'mount -t tmpfs none /dev/shm' 2>/dev/null; then private_shm=yes; fi
run() {
    if [ "$private_shm" = yes ]; then
        unshare --mount sh -c 'mount -t tmpfs none /dev/shm && exec "$@"' sh "$@"
    else
        "$@"
    fi
}

# One picture: language, view (0 processed, 1 original, 2 split, 3 mask), file, and "camera" to open the
# camera page before the picture is taken.
shot() {
    local language=$1 view=$2 file=$3 page=${4:-}
    local config=$work/config-$language-$(basename "$file" .png)
    mkdir -p "$config/Orvalis" "$(dirname "$file")"
    # A runtime folder of its own, so that the program's one-instance lock does not keep the other
    # pictures' programs from starting; the PipeWire session is reached through a link to its socket.
    mkdir -m 700 "$config/run"
    ln -s "$session/pipewire-0" "$config/run/pipewire-0"
    printf '[General]\nlanguage=%s\nautostart=true\nview=%s\n' "$language" "$view" >"$config/Orvalis/Lumora.conf"
    rm -f "$file"
    local delay=${LUMORA_MANUAL_SHOT_MS:-3500}
    # The update check reads a manifest that does not exist: no network, no banner.
    XDG_RUNTIME_DIR=$config/run XDG_CONFIG_HOME=$config LUMORA_TEST_IMAGE=$picture LUMORA_UPDATE_URL=$config/no-manifest.json \
        LUMORA_SHOT=$file LUMORA_SHOT_MS=$delay LUMORA_SHOT_QUIT=1 QT_QPA_PLATFORM=xcb \
        run timeout 60 "$bin/Lumora" >"$config.log" 2>&1 &
    local program=$!
    if [ "$page" = camera ]; then
        local window=""
        for _ in $(seq 1 100); do
            window=$(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
            sleep 0.05
        done
        [ -n "$window" ] || { say "no window to click for $file"; }
        sleep 0.5
        # The rail's second tab: 60 px wide rail, tabs of 44 px under the brand icon.
        xdotool mousemove --window "$window" 30 128 click 1
        xdotool mousemove --window "$window" 600 400
    fi
    wait "$program" || true
    if [ ! -f "$file" ]; then
        cat "$config.log" >&2
        say "no picture $file"
        return 1
    fi
}

started=$(date +%s.%N)
failed=0
languages=${LUMORA_MANUAL_LANGUAGES:-en es}
# The views several at a time (each program has its own settings and runtime folder; each runs a whole
# engine, so about one per three cores), then the camera pages, whose click needs their window alone
# on the display.
at_once=$(( $(nproc) / 3 ))
[ "$at_once" -ge 1 ] || at_once=1
[ "$at_once" -le 8 ] || at_once=8
pids=()
for language in $languages; do
    for view in 0:window 1:original 3:mask 2:split; do
        if [ "${#pids[@]}" -ge "$at_once" ]; then
            wait "${pids[0]}" || failed=1
            pids=("${pids[@]:1}")
        fi
        shot "$language" "${view%%:*}" "$out/$language/${view#*:}.png" &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for language in $languages; do
    shot "$language" 0 "$out/$language/camera.png" camera || failed=1
done
[ "$failed" -eq 0 ] || exit 1
say "done in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
