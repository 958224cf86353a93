#!/usr/bin/env bash
# Runs COMMAND on a desktop of its own: a fresh Xvfb screen of SIZE with the openbox window
# manager, whose work area keeps TASKBAR pixels free at the bottom as a desktop's panel does.
# The display number is the first free one (Xvfb chooses it); DISPLAY is set for COMMAND.
# Usage: on-desktop.sh WIDTHxHEIGHT TASKBAR COMMAND...
set -euo pipefail
size=$1 taskbar=$2
shift 2
tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  grep -q . "$tmp/display" 2>/dev/null && break
  sleep 0.1
done
number=$(tr -d '\n' <"$tmp/display")
[ -n "$number" ] || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number
unset XAUTHORITY

cat >"$tmp/rc.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>$taskbar</bottom><left>0</left><right>0</right></margins>
  <desktops><number>1</number></desktops>
  <focus><focusNew>yes</focusNew></focus>
</openbox_config>
XML
mkdir -p "$tmp/home"
HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home openbox --config-file "$tmp/rc.xml" 2>"$tmp/openbox.log" &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_WORKAREA 2>/dev/null | grep -q '=' && break
  sleep 0.1
done
xprop -root _NET_WORKAREA | grep -q '=' || { echo "openbox did not start:" >&2; cat "$tmp/openbox.log" >&2; exit 1; }
setxkbmap -layout us
echo "desktop $size on $DISPLAY, work area: $(xprop -root _NET_WORKAREA | cut -d= -f2)"
"$@"
