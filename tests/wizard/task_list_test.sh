#!/usr/bin/env bash
# The program's entry in the desktop's task list, read from the window properties under a private
# Xvfb display: the windows a task list shows are the program's mapped top-level windows without the
# state _NET_WM_STATE_SKIP_TASKBAR that are not transient for another of its shown windows. Exactly
# one must be listed, titled "Программа установки", while the background screen keeps its caption.
# Usage: task_list_test.sh PATH_TO_SETUP     (exit 77: no Xvfb or x11-utils here)
set -uo pipefail
setup="$1"
source "$(dirname "$0")/../support/xvfb.sh"
velm_x_test_begin xwininfo

velm_start_xvfb "$work" 1024x768 || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

HOME="$work" QT_QPA_PLATFORM=xcb "$setup" >"$work/setup.log" 2>&1 &
setup_pid=$!
velm_pids+=("$setup_pid")

prop() { xprop -id "$1" -notype "$2" 2>/dev/null | grep -v 'not found' | sed -e "s/^$2[: =]*//"; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
ours() {  # the top-level windows of the program that are shown
  local w
  for w in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    [ "$(prop "$w" _NET_WM_PID)" = "$setup_pid" ] && viewable "$w" && echo "$w"
  done
}
name() { prop "$1" _NET_WM_NAME; }

# The wizard follows the background after half a second; wait generously for both.
wizard=""
for _ in $(seq 600); do
  for w in $(ours); do [ "$(name "$w")" = '"Программа установки"' ] && wizard=$w; done
  [ -n "$wizard" ] && break
  kill -0 "$setup_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$wizard" ] || { echo "FAIL: no wizard window appeared"; cat "$work/setup.log" "$work/xvfb.log"; exit 1; }

shown=$(ours)
listed=()
background=""
for w in $shown; do
  [ "$(name "$w")" = '"Установка серверной части \"Вельмира 3.7\""' ] && background=$w
  prop "$w" _NET_WM_STATE | grep -q '_NET_WM_STATE_SKIP_TASKBAR' && continue
  owner=$(prop "$w" WM_TRANSIENT_FOR | sed -e 's/.*# //')
  if [ -n "$owner" ] && grep -qx "$owner" <<<"$shown"; then continue; fi
  listed+=("$w")
done

status=0
[ -n "$background" ] || { echo "FAIL: no background window with its caption"; status=1; }
if [ "${#listed[@]}" -ne 1 ] || [ "${listed[0]}" != "$wizard" ]; then
  echo "FAIL: the task list would show:"
  for w in "${listed[@]}"; do echo "  $w $(name "$w")"; done
  status=1
fi
for w in $shown; do
  echo "$w: $(name "$w") state=[$(prop "$w" _NET_WM_STATE)] transient-for=[$(prop "$w" WM_TRANSIENT_FOR)]"
done
[ "$status" -eq 0 ] && echo "PASS: the task list shows $(name "$wizard")"
exit "$status"
