# shellcheck shell=bash disable=SC2034  # XVFB_PID are read by the script that sources this
# A virtual X display for machines without one. Source it after common.sh.

# Starts Xvfb on the first free display number, awaits it and exports DISPLAY.
# Sets XVFB_PID; the caller ends it.
start_xvfb() {
  local display=99 _
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$display"
  # The bound only guards against a hang.
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not come up on $DISPLAY" >&2
  return 1
}

# The X window id of the top-level window titled $1, awaited while process $2
# lives; prints nothing and fails when the process ends or time runs out.
await_window() {
  local title="$1" pid="$2" window _
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || return 1
    window="$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\"" 'index($0, t) {print $1; exit}')"
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}

# Awaits at least $2 windows titled $1 while process $3 lives (a dialog shares
# the window's title); fails when the process ends or after about 6 s.
await_window_count() {
  local title="$1" count="$2" pid="$3" _
  for _ in $(seq 60); do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(xwininfo -root -tree 2>/dev/null | grep -c -F "\"$title\"")" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# The X window $1's place on the screen as WIDTHxHEIGHT+X+Y.
window_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ {x = $NF}
    /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF}
    /Height:/ {h = $NF}
    END {printf "%sx%s+%s+%s\n", w, h, x, y}'
}
