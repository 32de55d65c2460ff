# Sourced by the end-to-end scripts (tests/e2e/xvfb.sh sources it for its own).
# private_home DIR sets HOME to DIR (made if missing) with the XDG folders
# inside it, so that nothing of the user's own settings is read and whatever
# the programs write lands there, never in the real home.
private_home() {
  export HOME=$1
  mkdir -p "$HOME"
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
}
