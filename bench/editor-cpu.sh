#!/bin/bash
# Frame rate and CPU use of the editor's web view while the scene animates at the design size,
# with loud audio played through the processor: runs `veyra_editor_e2e --bench` under a virtual X
# display, in a session of its own, several times, and prints each run's figures and the minimum
# and median of the web view's CPU use (percent of one core) and of the frame rate.
#
# Usage: bench/editor-cpu.sh <veyra_editor_e2e> [runs (3)] [seconds per run (10)] [core to pin to]
# Pinned (taskset -c), every process of the run shares that one core, X server included.
set -u

e2e=$(realpath "$1")
runs=${2:-3}
seconds=${3:-10}
core=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/veyra-editor-cpu.XXXXXX")
pin=()
[ -n "$core" ] && pin=(taskset -c "$core")

lines=()
for run in $(seq 1 "$runs"); do
    dir="$work/run$run"
    mkdir -p "$dir/tmp" "$dir/home"
    rm -f "$dir/pid"
    env TMPDIR="$dir/tmp" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
        XDG_CACHE_HOME="$dir/home/.cache" VEYRA_E2E_RUN="$dir" \
        setsid bash -c 'echo $$ > "$0"; exec "$@"' "$dir/pid" "${pin[@]}" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$e2e" --bench "$dir" "$seconds" > "$dir/log" 2>&1 &
    job=$!
    for _ in $(seq 1 100); do [ -s "$dir/pid" ] && break; sleep 0.05; done
    sid=$(cat "$dir/pid")
    for _ in $(seq 1 $((2 * seconds + 120))); do
        kill -0 "$job" 2>/dev/null || break
        sleep 0.5
    done
    kill -TERM -- "-$sid" 2>/dev/null
    sleep 1
    kill -KILL -- "-$sid" 2>/dev/null
    # WebKit's helpers may have left the session: they carry the run's mark.
    left=$(grep -lsF "VEYRA_E2E_RUN=$dir" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    [ -n "$left" ] && kill -KILL $left 2>/dev/null
    wait "$job" 2>/dev/null
    line=$(grep '^BENCH ' "$dir/log")
    if [ -z "$line" ]; then
        echo "run $run: no figures; log: $dir/log"
        continue
    fi
    echo "run $run: ${line#BENCH }"
    [ "$run" = 1 ] && grep -E '^    (process|host thread)' "$dir/log"
    lines+=("$line")
done

[ "${#lines[@]}" -gt 0 ] || exit 1
field() { printf '%s\n' "${lines[@]}" | sed -n "s/.* $1=\([0-9.]*\).*/\1/p" | sort -g; }
stats() {
    local values; values=$(field "$1")
    local n; n=$(echo "$values" | wc -l)
    echo "$2: min $(echo "$values" | head -n 1), median $(echo "$values" | sed -n "$(( (n + 1) / 2 ))p") over $n runs"
}
stats webview "web view CPU, % of one core"
stats web "  WebKitWebProcess"
stats fps "frames per second"
stats host "host process CPU (audio feed included)"
stats xvfb "X server CPU"
rm -rf "$work"
