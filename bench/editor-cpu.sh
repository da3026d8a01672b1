#!/bin/bash
# Frame rates and CPU use of the face: the editor's web view under a virtual X display
# (`veyra_editor_e2e --bench`) in three states of the processor, at the design size and at a window
# scale, and the page in Debian's chromium plain, headless, with the preview playing
# (bench/page-cpu.js). Each run is a session of its own with its own TMPDIR and home; afterwards
# its whole process group is killed, and whatever left it is found by the run's mark
# (VEYRA_E2E_RUN in its environment) or, for the browser, by its session, and killed too.
#
# States of the editor:
#   loud     a sine swelling between 30 % and 100 % of 0.8 full scale, twice a second (reduction
#            comes and goes; the storm moves)
#   silence  the processor is fed blocks of zeros, as by a host that plays silence: it processes
#            and reports ("live"), the level is 0
#   idle     no processBlock at all, as the standalone without an audio device
# Each configuration runs once per round, RUNS rounds, so slow drift of the machine spreads over
# all of them. Printed per run: the state and its figures; per configuration: minimum and median
# over the runs of the web view's CPU use (percent of one core; WebKitWebProcess and JUCE's web
# view child apart, the network process counted in the total; and that CPU time per animation
# frame, which stays comparable when the frame rate differs), the page's animation frames per
# second, the frames in which it drew per second (a drawing call on the scene canvas or a change
# of the DOM, counted by bench/frame-probe.js; the two apart too), the host process (audio feed
# included) and the X server; for chromium its renderer and GPU processes (together and apart),
# its audio service and browser process. A table of all of it ends the output. Pinned, a run also
# reports the share of its core that other programs took meanwhile ("foreign"), and is flagged
# when that exceeds 3 %.
#
# Usage: bench/editor-cpu.sh [options] <veyra_editor_e2e> [runs (3)] [seconds per run (10)] [core to pin to]
# Pinned (taskset -c), every process of a run shares that one core, X server and browser included;
# the web view's processes and the X server then wait on each other, and WebKit's frame rate under
# Xvfb drops from about 62 to about 51 per second at rest: compare pinned figures with pinned ones.
# Options (each also from the environment variable named):
#   --states LIST   VEYRA_BENCH_STATES   editor states at the design size, of loud silence idle
#                                        (default all three; "none" for none)
#   --scale X       VEYRA_BENCH_SCALE    the window scale of the scaled runs (default 1.5), set through
#                                        the page's size menu (a scale it does not offer: the page's
#                                        zoom request)
#   --scaled LIST   VEYRA_BENCH_SCALED   editor states run at that scale too (default loud; "none")
#   --browser LIST  VEYRA_BENCH_BROWSER  chromium runs: play (the preview playing, default), idle (the
#                                        page without ?play), or none
#   --page DIR      VEYRA_PAGE_DIR       the staged page (default page/www of the build folder that
#                                        holds veyra_editor_e2e)
#   --chromium EXE  VEYRA_CHROMIUM       the browser (default chromium on PATH)
#   runs, seconds and core may also come from VEYRA_BENCH_RUNS, VEYRA_BENCH_SECONDS, VEYRA_BENCH_CORE.
set -u

here=$(cd "$(dirname "$0")" && pwd)
states=${VEYRA_BENCH_STATES:-loud silence idle}
scale=${VEYRA_BENCH_SCALE:-1.5}
scaled=${VEYRA_BENCH_SCALED:-loud}
browsers=${VEYRA_BENCH_BROWSER:-play}
page=${VEYRA_PAGE_DIR:-}
args=()
while [ $# -gt 0 ]; do
    case $1 in
        --states|--scale|--scaled|--browser|--page|--chromium)
            [ $# -ge 2 ] || { echo "editor-cpu.sh: $1 needs a value" >&2; exit 2; }
            case $1 in
                --states) states=$2 ;;
                --scale) scale=$2 ;;
                --scaled) scaled=$2 ;;
                --browser) browsers=$2 ;;
                --page) page=$2 ;;
                --chromium) export VEYRA_CHROMIUM=$2 ;;
            esac
            shift 2 ;;
        -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        --*) echo "editor-cpu.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
[ "${#args[@]}" -ge 1 ] || { echo "usage: bench/editor-cpu.sh [options] <veyra_editor_e2e> [runs] [seconds] [core] (see --help)" >&2; exit 2; }

e2e=$(realpath "${args[0]}")
runs=${args[1]:-${VEYRA_BENCH_RUNS:-3}}
seconds=${args[2]:-${VEYRA_BENCH_SECONDS:-10}}
core=${args[3]:-${VEYRA_BENCH_CORE:-}}
page=${page:-$(dirname "$e2e")/../../../page/www}
list() { echo "$1" | tr ',' ' ' | sed 's/\bnone\b//g'; }
work=$(mktemp -d "${TMPDIR:-/tmp}/veyra-editor-cpu.XXXXXX")
pin=()
[ -n "$core" ] && pin=(taskset -c "$core")

# Configurations: kind:state:scale.
configs=()
for s in $(list "$states"); do configs+=("editor:$s:1"); done
for s in $(list "$scaled"); do configs+=("editor:$s:$scale"); done
for s in $(list "$browsers"); do configs+=("chromium:$s:1"); done
[ "${#configs[@]}" -gt 0 ] || { echo "editor-cpu.sh: nothing to run" >&2; exit 2; }
for c in "${configs[@]}"; do
    IFS=: read -r kind state _ <<< "$c"
    case $kind:$state in
        editor:loud|editor:silence|editor:idle|chromium:play|chromium:idle) ;;
        *) echo "editor-cpu.sh: unknown $kind state $state" >&2; exit 2 ;;
    esac
done
if [[ " ${configs[*]}" == *" chromium:"* ]] && [ ! -f "$page/index.html" ]; then
    echo "editor-cpu.sh: no staged page at $page (--page)" >&2
    exit 2
fi

label() {
    local kind state scale
    IFS=: read -r kind state scale <<< "$1"
    if [ "$kind" = chromium ]; then
        echo "chromium $state"
    elif [ "$scale" = 1 ]; then
        echo "$state"
    else
        echo "$state x$scale"
    fi
}

# Ends the session led by $1 and every process that carries the run's mark or sits in the session
# $2 (the browser's, which playwright starts detached).
finish() {
    local sid=$1 dir=$2 browser=${3:-} left
    kill -TERM -- "-$sid" 2>/dev/null
    sleep 1
    kill -KILL -- "-$sid" 2>/dev/null
    left=$( {
        grep -lsF "VEYRA_E2E_RUN=$dir" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
        [ -n "$browser" ] && ps -eo pid=,sid= | awk -v s="$browser" '$2 == s { print $1 }'
    } | sort -u)
    [ -n "$left" ] && kill -KILL $left 2>/dev/null
}

# One run of configuration $1, round $2: prints its line; appends its BENCH line to its list.
run_one() {
    local config=$1 run=$2 kind state scale name dir command job sid line group
    IFS=: read -r kind state scale <<< "$config"
    name=$(label "$config")
    dir="$work/$(echo "$name" | tr ' ' '-')-run$run"
    mkdir -p "$dir/tmp" "$dir/home"
    if [ "$kind" = editor ]; then
        command=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp"
                 "$e2e" --bench "$dir" "$seconds" --state "$state" --scale "$scale" --probe "$here/frame-probe.js")
    else
        command=(node "$here/page-cpu.js" "$seconds" --state "$state" --page "$page" --probe "$here/frame-probe.js")
    fi
    rm -f "$dir/pid"
    env TMPDIR="$dir/tmp" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
        XDG_CACHE_HOME="$dir/home/.cache" VEYRA_E2E_RUN="$dir" \
        setsid bash -c 'echo $$ > "$0"; exec "$@"' "$dir/pid" "${pin[@]}" "${command[@]}" > "$dir/log" 2>&1 &
    job=$!
    for _ in $(seq 1 100); do [ -s "$dir/pid" ] && break; sleep 0.05; done
    sid=$(cat "$dir/pid")
    for _ in $(seq 1 $((2 * seconds + 120))); do
        kill -0 "$job" 2>/dev/null || break
        sleep 0.5
    done
    group=$(sed -n 's/^browser process group \([0-9]*\)$/\1/p' "$dir/log")
    finish "$sid" "$dir" "$group"
    wait "$job" 2>/dev/null
    line=$(grep '^BENCH ' "$dir/log")
    if [ -z "$line" ]; then
        echo "run $run $name: no figures; log: $dir/log"
        return
    fi
    echo "run $run $name: ${line#BENCH }"
    foreign=$(echo "$line" | sed -n 's/.* foreign=\([0-9.]*\).*/\1/p')
    if [ -n "$foreign" ] && awk -v f="$foreign" 'BEGIN { exit !(f > 3) }'; then
        echo "  (other programs took $foreign % of core $core during this run: its figures are not to be trusted)"
    fi
    [ "$run" = 1 ] && grep -E '^    (process|host thread)' "$dir/log"
    echo "$line" >> "$work/$(echo "$name" | tr ' ' '-').lines"
}

for run in $(seq 1 "$runs"); do
    for c in "${configs[@]}"; do
        run_one "$c" "$run"
    done
done

# Minimum and median ("min / median"; of an even count the lower middle one) of one field of a
# configuration's lines.
minmed() {
    local values n
    values=$(sed -n "s/.* $2=\([0-9.]*\).*/\1/p" "$1" | grep . | sort -g)
    n=$(echo "$values" | grep -c .)
    [ "$n" -gt 0 ] || { echo "-"; return; }
    echo "$(echo "$values" | head -n 1) / $(echo "$values" | sed -n "$(( (n + 1) / 2 ))p")"
}

echo
echo "min / median over the runs; CPU in % of one core"
table=()
for c in "${configs[@]}"; do
    IFS=: read -r kind state scale <<< "$c"
    name=$(label "$c")
    file="$work/$(echo "$name" | tr ' ' '-').lines"
    [ -s "$file" ] || { echo "$name: no figures"; continue; }
    n=$(wc -l < "$file")
    size=$(sed -n 's/.* window=\([0-9x]*\).*/\1/p' "$file" | head -n 1)
    echo "$name ($size, $n runs):"
    if [ "$kind" = editor ]; then
        echo "  web view CPU:               $(minmed "$file" webview)"
        echo "    WebKitWebProcess:         $(minmed "$file" web)"
        echo "    JUCE's web view child:    $(minmed "$file" child)"
        echo "    per animation frame, ms:  $(minmed "$file" msframe)"
        table+=("| $name | $(minmed "$file" webview) | $(minmed "$file" web) | $(minmed "$file" child) | $(minmed "$file" msframe) | $(minmed "$file" fps) | $(minmed "$file" drawn) | $(minmed "$file" host) | $(minmed "$file" xvfb) |")
    else
        echo "  renderer + GPU CPU:         $(minmed "$file" page)"
        echo "    renderer:                 $(minmed "$file" renderer)"
        echo "    GPU process:              $(minmed "$file" gpu)"
        echo "    per animation frame, ms:  $(minmed "$file" msframe)"
        echo "  audio service:              $(minmed "$file" audio)"
        echo "  browser process:            $(minmed "$file" browser)"
        table+=("| $name | $(minmed "$file" page) | $(minmed "$file" renderer) | $(minmed "$file" gpu) | $(minmed "$file" msframe) | $(minmed "$file" fps) | $(minmed "$file" drawn) | - | - |")
    fi
    echo "  animation frames/s:         $(minmed "$file" fps)"
    echo "  frames drawn/s:             $(minmed "$file" drawn)   (scene canvas $(minmed "$file" scene), DOM $(minmed "$file" dom))"
    if [ "$kind" = editor ]; then
        echo "  host (audio feed included): $(minmed "$file" host)"
        echo "  X server:                   $(minmed "$file" xvfb)"
    fi
    [ -n "$core" ] && echo "  other programs on core $core: $(minmed "$file" foreign)"
done
echo
echo "| state | web view CPU | WebKitWebProcess | web view child | ms per frame | frames/s | drawn/s | host | X server |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
[[ " ${configs[*]}" == *" chromium:"* ]] && echo "(chromium rows: renderer + GPU, renderer and GPU process in the three CPU columns)"
rm -rf "$work"
[ "${#table[@]}" -gt 0 ]
