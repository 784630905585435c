# A private X display for the tests that need a real one. Sourced, not run.
#
# velm_x_test_begin TOOL...
# Exits 77 (skipped) when Xvfb, xprop or one of the tools given is not installed. Makes the folder
# $work and, when the script exits, stops the processes whose ids it added to velm_pids, then Xvfb,
# and removes the folder.
velm_pids=()
xvfb_pid=""
velm_x_test_begin() {
  local tool
  for tool in Xvfb xprop "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  work=$(mktemp -d)
  trap velm_x_test_end EXIT
}

velm_x_test_end() {
  local pid
  for pid in "${velm_pids[@]}" "$xvfb_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}

# velm_start_xvfb WORK SCREEN   e.g. velm_start_xvfb "$work" 1024x768
# Starts Xvfb with one screen of that size (24-bit), sets DISPLAY and xvfb_pid, logs to WORK/xvfb.log.
# Xvfb picks a free display number and writes it to the descriptor given. Another X server starting
# at the same moment on the machine can take that number from it, and it then exits: it is started
# again, up to three times, until its display answers. Returns 1 when it never did.
# -noreset: by default Xvfb resets itself each time its last client goes (here xprop's checks), and
# a client that connects during the reset, such as the window manager, is turned away.
velm_start_xvfb() {
  local work="$1" screen="$2" _try
  for _try in 1 2 3; do
    velm_try_xvfb "$work" "$screen" && return 0
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  return 1
}

velm_try_xvfb() {
  local work="$1" screen="$2" _i
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>>"$work/xvfb.log" &
  xvfb_pid=$!
  for _i in $(seq 300); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
  for _i in $(seq 300); do
    # The display answers and our Xvfb still runs: it is ours, not another server's that took
    # the number and answers in its place.
    xprop -root >/dev/null 2>&1 && { sleep 0.2; kill -0 "$xvfb_pid" 2>/dev/null; return; }
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
