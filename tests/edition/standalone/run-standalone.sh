#!/bin/bash
# Starts the standalone program under a virtual X display (no audio device here), lets its page
# load, asks it to quit (SIGTERM, or a click on its window's close button) and checks that it exits
# cleanly, saves its settings and leaves no process and no temporary helper file behind.
#   run-standalone.sh PROGRAM WORK-DIR sigterm|close
set -u
program="$1" work="$2" mode="$3"
name="Veyra Limit Tova"

rm -rf "$work"
mkdir -p "$work/tmp" "$work/home"
export TMPDIR="$work/tmp" HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

# The part that runs under the display: start, wait for the window, ask to quit, report.
cat > "$work/inner.sh" <<INNER
#!/bin/bash
"\$1" > "$work/program.log" 2>&1 &
pid=\$!
for i in \$(seq 1 80); do
    xdotool search --name "^$name\\\$" > /dev/null 2>&1 && break
    sleep 0.25
done
xdotool search --name "^$name\\\$" > /dev/null 2>&1 || { echo "no window"; kill -KILL \$pid; exit 1; }
sleep 3   # let the web view and its page come up
kill -0 \$pid 2> /dev/null || { echo "program died before it was asked to quit"; exit 1; }
if [ "$mode" = close ]; then
    # The window draws its own title bar: the close button is its top right corner.
    win=\$(xdotool search --pid \$pid --name "^$name\\\$" | head -1)
    [ -n "\$win" ] || { echo "no window to close"; exit 1; }
    eval \$(xdotool getwindowgeometry --shell \$win)
    xdotool mousemove --window \$win \$((WIDTH - 13)) 13 click 1
else
    kill -TERM \$pid
fi
for i in \$(seq 1 80); do kill -0 \$pid 2> /dev/null || break; sleep 0.25; done
if kill -0 \$pid 2> /dev/null; then echo "still running after 20 s"; exit 1; fi
wait \$pid
echo "exit status \$?"
# The web view's helpers end shortly after their parent.
for i in \$(seq 1 40); do
    pgrep -f WebKit -g \$(ps -o pgid= \$\$ | tr -d ' ') > /dev/null || break
    sleep 0.25
done
INNER
chmod +x "$work/inner.sh"

setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$work/inner.sh" "$program" > "$work/inner.log" 2>&1 &
leader=$!
cleanup() { kill -KILL -- -"$leader" 2> /dev/null; }
trap cleanup EXIT

for i in $(seq 1 240); do kill -0 "$leader" 2> /dev/null || break; sleep 0.25; done
# xvfb-run stops the display server without waiting for it.
for i in $(seq 1 40); do [ -z "$(ps -o pid= -g "$leader" 2> /dev/null)" ] && break; sleep 0.25; done
status=0
cat "$work/inner.log"

grep -q "^exit status 0$" "$work/inner.log" || { echo "FAIL: the program did not exit cleanly"; status=1; }

# Anything still alive that was started for this run (same group, or our TMPDIR in its environment).
left=$(ps -o pid=,comm= -g "$leader" 2> /dev/null)
for env in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' < "$env"; } 2> /dev/null | grep -qx "TMPDIR=$work/tmp"; then
        pid=${env#/proc/}; pid=${pid%/environ}
        [ "$pid" = "$$" ] && continue
        left="$left $pid:$(cat /proc/$pid/comm 2> /dev/null)"
    fi
done
if [ -n "$(echo $left)" ]; then echo "FAIL: processes left: $left"; status=1; fi

helpers=$(find "$work/tmp" -name 'temp_*_juce_linux_subprocess*' 2> /dev/null)
[ -z "$helpers" ] || { echo "FAIL: helper files left: $helpers"; status=1; }

[ -f "$work/home/.config/$name.settings" ] || { echo "FAIL: no settings file saved"; status=1; }

[ $status = 0 ] && echo "PASS ($mode)"
exit $status
