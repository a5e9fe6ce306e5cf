#!/usr/bin/env bash
# The real program on a real X server (Xvfb with the openbox window manager,
# driven by xdotool): at QT_SCALE_FACTOR=2 on a 1280 x 900 screen the main
# window fits, status bar included; its size and place survive a restart
# (closed with Alt+F4 through the window manager); an AVI whose header is
# cut short, named on the command line, shows a message box, and the program
# ends with status 1 once it is answered.
# usage: xserver_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb:xvfb openbox:openbox xdotool:xdotool; do
  command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} not found (Debian package ${tool##*:}; scripts/setup installs it)"
done
scratch=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT

# A display of our own.
for n in $(seq 90 140); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }; done
Xvfb "$disp" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$disp
for i in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config QT_QPA_PLATFORM=xcb

# The program's main window: waits for it to be mapped, prints its id.
main_window() {
  local w=""
  for i in $(seq 200); do
    w=$(xdotool search --onlyvisible --pid "$1" --name '^Zent' 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.05
  done
  [ -n "$w" ] || fail "no window of the program came up"
  echo "$w"
}
# "x y w h" of the window inside its frame.
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
stop() {  # closes the program through the window manager
  xdotool windowactivate --sync "$2" >/dev/null 2>&1 || true
  xdotool key alt+F4
  for i in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  fail "the program did not close on Alt+F4"
}

# First start at scale 2: within the screen.
QT_SCALE_FACTOR=2 "$build/src/gui_build/zent" &
pid=$!; pids+=($pid)
w=$(main_window $pid)
sleep 0.5
read -r x y width height < <(geometry "$w")
echo "first start at scale 2: $x $y $width x $height"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le 1280 ] && [ $((y + height)) -le 900 ] ||
  fail "the main window ($x,$y ${width}x$height) reaches past the 1280 x 900 screen"
stop $pid "$w"

# Placed, closed, started again: the same place and size.
"$build/src/gui_build/zent" &
pid=$!; pids+=($pid)
w=$(main_window $pid)
sleep 0.3
xdotool windowsize --sync "$w" 700 520
xdotool windowmove --sync "$w" 130 90
sleep 0.3
before=$(geometry "$w")
stop $pid "$w"
"$build/src/gui_build/zent" &
pid=$!; pids+=($pid)
w=$(main_window $pid)
sleep 0.5
after=$(geometry "$w")
echo "placed: $before; after a restart: $after"
[ "$before" = "$after" ] || fail "the main window came back at $after, not $before"
stop $pid "$w"

# A cut AVI header: a message box, then status 1.
head -c 60 "$source/tests/data/avi/keyint15.avi" > "$scratch/cut.avi"
"$build/src/gui_build/zent" "$scratch/cut.avi" &
pid=$!; pids+=($pid)
box=$(main_window $pid)
title=$(xdotool getwindowname "$box")
[ "$title" = Zent ] || fail "the window that came up is '$title', not the message box"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key Return
status=0
wait $pid || status=$?
[ $status -eq 1 ] || fail "the program ended with status $status after the message, not 1"
echo "ok"
