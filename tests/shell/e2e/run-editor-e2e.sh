#!/bin/bash
# Runs the editor end-to-end program and the standalone program under a virtual X display, each in
# a session of its own, with TMPDIR and the XDG folders inside the work folder; takes a screenshot
# of the standalone window; then kills each session and checks that no process of it is left.
#
# Usage: run-editor-e2e.sh <veyra_editor_e2e> <standalone program> <work folder> <reference folder>
set -u

e2e=$1
standalone=$2
work=$3
references=$4

rm -rf "$work"
mkdir -p "$work/tmp" "$work/home" "$work/standalone"
screen="-screen 0 1920x1080x24 -nolisten tcp"
failures=0

# What the programs under test run with: their own temporary folder and home (so the web view's
# data folder, WebKit's storage and the standalone program's settings stay inside the work
# folder), and a mark that every process they start inherits. The script itself carries none of it.
under_test() {
    env TMPDIR="$work/tmp" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
        VEYRA_E2E_RUN="$work" "$@"
}

# Starts a command in the background in a session of its own, output to a log; sets job (the
# background job) and sid (the session's id).
launch() {
    local pidfile=$1 log=$2
    shift 2
    rm -f "$pidfile"
    under_test setsid bash -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "$@" > "$log" 2>&1 &
    job=$!
    for _ in $(seq 1 100); do
        [ -s "$pidfile" ] && break
        sleep 0.05
    done
    sid=$(cat "$pidfile")
}

# Pids of every process of the given session, and of every process that carries the mark (the web
# view's child and WebKit's helpers inherit it even if they leave the session).
leftovers() {
    local sid=$1
    {
        ps -eo pid=,sid= | awk -v s="$sid" '$2 == s { print $1 }'
        grep -lsF "VEYRA_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
    } | sort -u | while read -r pid; do
        state=$(ps -o stat= -p "$pid" 2>/dev/null)
        [ -n "$state" ] && [ "${state#Z}" = "$state" ] && echo "$pid"   # zombies are on their way out
    done
}

# Ends the session led by $1 and reports what was still running.
finish() {
    local sid=$1 name=$2 left
    kill -TERM -- "-$sid" 2>/dev/null
    sleep 1
    kill -KILL -- "-$sid" 2>/dev/null
    for _ in $(seq 1 10); do
        left=$(leftovers "$sid")
        [ -z "$left" ] && break
        sleep 0.5
    done
    if [ -n "$left" ]; then
        echo "FAIL $name left processes running:"
        ps -o pid,sid,pgid,args -p "$(echo $left | tr ' ' ',')"
        kill -KILL $left 2>/dev/null
        failures=$((failures + 1))
    else
        echo "PASS $name left no process running"
    fi
}

# --- the editor, driven through its page -----------------------------------------------------------
launch "$work/e2e.pid" "$work/e2e.log" xvfb-run -a -s "$screen" "$e2e" "$work" "$references"
for _ in $(seq 1 200); do
    kill -0 "$job" 2>/dev/null || break
    sleep 0.5
done
wait "$job"
code=$?
grep -E "^(PASS|FAIL|  |SUMMARY)" "$work/e2e.log"
if [ "$code" -ne 0 ]; then
    echo "FAIL editor end to end (exit $code); log: $work/e2e.log"
    failures=$((failures + 1))
fi
finish "$sid" "the editor program"

# --- the standalone program shows the page -------------------------------------------------------
cat > "$work/standalone/shoot.sh" <<SHOT
#!/bin/bash
"$standalone" > "$work/standalone/program.log" 2>&1 &
sleep 12
import -window root "$work/standalone/standalone.png"
echo shot
SHOT
launch "$work/standalone.pid" "$work/standalone/shoot.log" xvfb-run -a -s "$screen" bash "$work/standalone/shoot.sh"
for _ in $(seq 1 80); do
    grep -qs shot "$work/standalone/shoot.log" && break
    sleep 0.5
done
finish "$sid" "the standalone program"

shot="$work/standalone/standalone.png"
if [ -s "$shot" ]; then
    pixels=$(identify -format '%[fx:w*h]' "$shot")
    background=$(convert "$shot" -format %c histogram:info:- | awk 'tolower($0) ~ /#050506/ { gsub(":", "", $1); print $1 }')
    colours=$(identify -format '%k' "$shot")
    background=${background:-0}
    echo "  standalone screenshot $shot: $colours colours, $background pixels of #050506"
    # JUCE's window frame alone has a few dozen colours; the page's gradients and text thousands.
    if [ "$colours" -ge 500 ]; then
        echo "PASS the standalone program shows the page"
    else
        echo "FAIL the standalone program shows no page"
        failures=$((failures + 1))
    fi
else
    echo "FAIL the standalone program gave no screenshot"
    failures=$((failures + 1))
fi

leftover_files=$(find "$work/tmp" -name 'temp_*_juce_linux_subprocess' 2>/dev/null | wc -l)
echo "  temporary web view helpers left in TMPDIR: $leftover_files"

echo "failures: $failures"
[ "$failures" -eq 0 ]
