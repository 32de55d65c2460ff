#!/usr/bin/env bash
# Where the desktop runs see a preview stand (image_place in e2e/screen.sh),
# from screen grabs given in turn: a grab torn between two frames of a
# nested compositor, a window that moves, one that stays at a wrong place.
# Args: kepo binary, build dir, source dir (unused).
set -euo pipefail
source "$(dirname "$0")/e2e/screen.sh"
watched_alive() { true; }
GRABS=$(mktemp -d)
trap 'rm -rf "$GRABS"' EXIT

# The box of the colour on each grab in turn, the last one from then on;
# "-" where it is nowhere.
bbox() {
  local n box
  n=$(cat "$GRABS/n")
  echo $((n + 1)) >"$GRABS/n"
  box=$(sed -n "$((n + 1))p" "$GRABS/boxes")
  [ -n "$box" ] || box=$(tail -n 1 "$GRABS/boxes")
  [ "$box" = - ] || echo "$box"
}

# A preview of 1500 x 1000 device pixels whose image stands at 870,154. At
# 3840 pixels a row a frame takes two X requests, the first 1092 rows: a
# grab between them sees the image's rows down to 1092 only.
TORN=1500x938+870+154 WHOLE=1500x1000+870+154
# The grabs | the expected place ("-": none) | where the image stands.
CASES=(
  "$TORN $WHOLE | 870,154 | 870,154"
  "$TORN $WHOLE | - | 870,154"
  "1500x1000+900+200 1500x1000+880+170 $WHOLE | - | 870,154"
  "- $TORN | 870,154 | 870,92"
  "1500x1000+870+300 | 870,154 | 870,300"
  "- | 870,154 | nowhere"
)
failed=0
for c in "${CASES[@]}"; do
  IFS='|' read -r grabs want stands <<<"$c"
  tr ' ' '\n' <<<"$grabs" | grep . >"$GRABS/boxes"
  echo 0 >"$GRABS/n"
  grabs=${grabs% } want=${want// /} stands=${stands// /}
  [ "$want" != - ] || want=''
  got=$(image_place e05a00 1500 1000 "$want" 10) || got=nowhere
  if [ "$got" = "$stands" ]; then
    echo "ok: grabs $grabs, expected ${want:-none}: at $got"
  else
    echo "FAIL: grabs $grabs, expected ${want:-none}: at $got, not $stands" >&2
    failed=1
  fi
done
exit $failed
