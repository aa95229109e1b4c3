# Sourced by scripts/run-tests and scripts/run-bench: start_test_display WORK
# starts an Xvfb display for the run and sets DISPLAY and xvfb_pid.
#
# The display number is one that no other X server holds by its lock file or
# its socket file. -displayfd's own choice is not enough here: in a fresh
# network namespace the abstract socket of :0 is free, so it would take :0 and
# replace (and on exit remove) the socket file /tmp/.X11-unix/X0 of a server
# outside, such as the outer run's display when a test runs this script, or a
# desktop's.
start_test_display() {
  local work=$1 n
  for n in $(seq 20 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    rm -f "$work/display"
    exec 3>"$work/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    local _
    for _ in $(seq 1 100); do
      [ -s "$work/display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(head -n1 "$work/display")"
      return 0
    fi
    # Taken in the meantime by another server: the next number.
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  return 1
}
