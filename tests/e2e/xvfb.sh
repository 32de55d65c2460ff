# Sourced by the end-to-end scripts: starts a private Xvfb and a temporary HOME,
# and stops both on exit.
set -euo pipefail
E2E_TMP=$(mktemp -d)
export HOME="$E2E_TMP/home"
mkdir -p "$HOME/Desktop"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export XDG_RUNTIME_DIR="$E2E_TMP/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1920x1080x24 -nolisten tcp >"$E2E_TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
display=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 -u "$dfd" display; then break; fi
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$E2E_TMP/xvfb.log"; exit 1; }
export DISPLAY=":$display"

e2e_cleanup() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
  kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

# Waits up to $2 seconds (default 15) for a visible window whose title is $1; prints its id.
wait_window() {
  local name=$1 limit=${2:-15} id=""
  for _ in $(seq 1 $((limit * 10))); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for process $1 to end; sets APP_STATUS.
wait_exit() {
  local pid=$1 limit=${2:-15}
  for _ in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      APP_STATUS=0
      wait "$pid" || APP_STATUS=$?
      APP_PID=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}

fail() { echo "FAIL: $*"; exit 1; }
