#!/usr/bin/env bash
# Where the wizard, the new-database dialog and the message dialog appear, under a private Xvfb display
# of the size given with a real window manager (Openbox), so that windows have frames with title bars:
# placement_probe runs the wizard program and compares the outer frames the X server holds.
# Usage: placement_test.sh PATH_TO_PLACEMENT_PROBE WIDTHxHEIGHT   (exit 77: no Xvfb, x11-utils or Openbox)
set -uo pipefail
probe="$1"
screen="$2"
source "$(dirname "$0")/../support/xvfb.sh"
velm_x_test_begin openbox

# The window manager, with its stock configuration and no session: it manages windows once it has
# named itself on the root window (_NET_SUPPORTING_WM_CHECK on the root and on its own window).
# Returns 1 when it ended before that or did not get there within 30 s.
start_wm() {
  HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  velm_pids+=("$wm_pid")
  local _i check
  for _i in $(seq 300); do
    check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
    if [ -n "$check" ] && xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$check"; then
      return 0
    fi
    kill -0 "$wm_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# On a busy machine another X server may take the display number from under ours, and the window
# manager then fails to open it: the display and the window manager are started again, up to three
# times.
managed=""
for _try in 1 2 3; do
  velm_start_xvfb "$work" "$screen" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  if start_wm; then
    managed=1
    break
  fi
  echo "the window manager did not start (try $_try):"
  cat "$work/wm.log"
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null
  wait "$wm_pid" "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
[ -n "$managed" ] || { echo "FAIL: the window manager did not start"; exit 1; }

# No session bus: without an address libdbus would try to start one through the X display, and leak
# what it made for that when the attempt fails. Nothing here needs one.
HOME="$work" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" QT_QPA_PLATFORM=xcb "$probe"
status=$?
[ "$status" -eq 0 ] || { echo "window manager's log:"; cat "$work/wm.log"; }
exit "$status"
