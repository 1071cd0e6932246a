#!/usr/bin/env bash
# The tray icon inside a real system tray: Xvfb with trayer as the tray host, the receiver started
# with that display, its icon found among trayer's children, the status menu opened by a real click,
# "Show Window" chosen by a click on its row, and screenshots of the tray, the menu and the window.
# Then the same display without a tray host: the window opens at start and the log says why.
#   tray-under-xvfb.sh RECEIVER_BINARY SCREENSHOT_DIR
# Exits 77 (skipped) when Xvfb, trayer, xdotool, xwininfo or ImageMagick is not installed.
set -uo pipefail

receiver=$1
shots=$2
for tool in Xvfb trayer xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps installs xvfb trayer xdotool x11-utils imagemagick)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/krv-tray.XXXXXX")
mkdir -p "$shots"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- receiver log"; cat "$work"/receiver*.log 2>/dev/null
  echo "(work files kept in $work)"
  exit 1
}
# until SECONDS COMMAND...: retries the command every 0.1 s until it succeeds or time runs out.
# The command is run afresh each time: a condition with $(…) goes into a function, since an
# argument's $(…) is expanded once, at the call.
# The time is stretched by KRV_TEST_TIME_SCALE (default 3), as in the C++ tests: it is a deadline
# for something that should come, and a loaded two-core box is several times slower.
scale=$(awk -v s="${KRV_TEST_TIME_SCALE:-3}" 'BEGIN { print (s + 0 >= 1 && s + 0 <= 100) ? s + 0 : 3 }')
until_ok() {
  # Milliseconds: mawk's %d stops at 2^31.
  local end=$(( $(date +%s%3N) + $(awk -v s="$1" -v k="$scale" 'BEGIN { printf "%d", s * k * 1000 }') )); shift
  while (( $(date +%s%3N) < end )); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# A display of our own: -displayfd picks a free number.
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
until_ok 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
echo "display $DISPLAY"

trayer --edge top --align right --widthtype request --height 28 --SetDockType true --transparent false \
  --tint 0x404040 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=("$trayer_pid")
until_ok 10 xdotool search --class trayer || fail "trayer did not start"

# No MIDI system and no advertisement: only the UI matters here.
receiver_env=(KRV_NO_BONJOUR=1 KRV_MIDI=jack JACK_DEFAULT_SERVER="krv-tray-none-$$" QT_QPA_PLATFORM=xcb
              XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work")
env "${receiver_env[@]}" KRV_PORT=0 "$receiver" >"$work/receiver.log" 2>&1 &
pids+=($!)
until_ok 15 grep -q "UDP" "$work/receiver.log" || fail "the receiver did not start"

# The icon: the receiver's window embedded in trayer's panel.
icon_geometry() {
  xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ {inpanel = 1; next}
    inpanel && /"korvane-receiver"/ {print $(NF - 1), $NF; exit}'
}
has_icon() { [ -n "$(icon_geometry)" ]; }
until_ok 10 has_icon || fail "no icon of the receiver inside the tray"
read -r relative abs <<<"$(icon_geometry)"  # WxH+X+Y +ABSX+ABSY
size=${relative%%+*}
read -r w h <<<"${size/x/ }"
IFS=+ read -r _ ax ay <<<"$abs"
echo "tray icon ${w}x${h} at $ax,$ay"
[ "$w" -ge 16 ] && [ "$h" -ge 16 ] || fail "the tray icon is ${w}x${h}"
xdotool search --onlyvisible --name "Korvane — Receiver" >/dev/null 2>&1 && fail "the window is open at start although a tray exists"
grep -q "No system tray" "$work/receiver.log" && fail "the receiver says there is no tray"

panel=$(xdotool search --class trayer | while read -r id; do
  xwininfo -id "$id" | grep -q '"panel"' && echo "$id"; done | head -1)
import -window "${panel:-root}" "$work/tray.png" || fail "no screenshot of the tray"
convert "$work/tray.png" -filter point -resize 400% "$shots/tray-xvfb-tray.png"

# Open the status menu with a real click on the icon.
xdotool mousemove $((ax + w / 2)) $((ay + h / 2)) click 1
menu_window() {
  xwininfo -root -tree | awk '/"korvane-receiver"/ && !/"panel"/ {print}' |
    awk '{for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) {split($i, g, /[x+]/); if (g[1] > 60 && g[2] > 60) {print $1, $i; exit}}}'
}
has_menu() { [ -n "$(menu_window)" ]; }
until_ok 5 has_menu || fail "the click opened no menu"
read -r menu_id menu_geometry <<<"$(menu_window)"
IFS='x+' read -r mw mh mx my <<<"$menu_geometry"
sleep 0.3  # let it paint
import -window root "$shots/tray-xvfb-menu.png"
import -window "$menu_id" "$work/menu.png"
echo "menu ${mw}x${mh} at $mx,$my"

# Rows of dark (enabled) text, top to bottom: Show Window, Launch at Login, Quit. The status lines
# above them are disabled (grey), the dividers light.
rows=$(convert "$work/menu.png" -colorspace gray -compress none pgm:- | awk '
  NR == 2 {width = $1} NR <= 3 {next}
  {for (i = 1; i <= NF; i++) {if ($i < 60) dark[int(n / width)] = 1; n++}}
  END {for (y = 0; y < n / width; y++) {
         if ((y in dark) && !inrow) {start = y; inrow = 1}
         if (!(y in dark) && inrow) {print int((start + y) / 2); inrow = 0}
       }}')
read -r -a centres <<<"$(echo $rows)"
echo "enabled rows at y = ${centres[*]}"
[ "${#centres[@]}" -ge 3 ] || fail "expected three enabled rows in the menu, found ${#centres[@]}"
xdotool mousemove $((mx + mw / 2)) $((my + centres[0])) sleep 0.2 click 1

until_ok 10 xdotool search --onlyvisible --name "Korvane — Receiver" || fail "Show Window opened no window"
window_id=$(xdotool search --onlyvisible --name "Korvane — Receiver" | head -1)
sleep 0.5
import -window "$window_id" "$shots/tray-xvfb-window.png" || fail "no screenshot of the window"
ww=$(convert "$shots/tray-xvfb-window.png" -format '%w' info:)
[ "$ww" -ge 400 ] || fail "the window is only $ww pixels wide"
import -window root "$shots/tray-xvfb-screen.png"

# Without a tray host the window opens at start and the log says why.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null
until_ok 5 sh -c '! xdotool search --class trayer' || fail "trayer did not go away"
env "${receiver_env[@]}" KRV_PORT=0 "$receiver" >"$work/receiver-notray.log" 2>&1 &
pids+=($!)
until_ok 15 grep -q "No system tray" "$work/receiver-notray.log" || fail "no log line about the missing tray"
two_windows() { [ "$(xdotool search --onlyvisible --name "Korvane — Receiver" | wc -l)" -ge 2 ]; }
until_ok 10 two_windows ||
  fail "without a tray the second receiver opened no window (visible: $(xdotool search --onlyvisible --name "Korvane" 2>/dev/null | while read -r w; do printf '%s "%s"; ' "$w" "$(xdotool getwindowname "$w")"; done))"
import -window root "$shots/tray-xvfb-notray.png"

echo "screenshots: $shots/tray-xvfb-{tray,menu,window,screen,notray}.png"
rm -rf "$work"
exit 0
