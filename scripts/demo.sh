#!/usr/bin/env bash
# Packages examples/site into build/demo-app with quillbox-pack and runs it in its window.
# Without a display it starts Xvfb and a window manager, takes a screenshot of the running
# application (build/demo.png) and stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" packages-demo.txt
"$root/scripts/build.sh" --demo

app="$root/build/demo-app"
pack="$root/build/quillbox-pack"
icon="$root/examples/site/images/quill.png"

"$pack" build --site "$root/examples/site" --config "$root/examples/config.json" \
  --out "$app" --icon "$icon" --force
echo "Packaged examples/site into $app"

if [ -n "${DISPLAY:-}" ]; then
  exec "$app/quillbox"
fi

# No display: a private X server, a window manager and a D-Bus session of our own.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
export DISPLAY=":$display"
screenshot="$root/build/demo.png"
dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  "$1" &
  app=$!
  timeout 30 xdotool search --sync --onlyvisible --pid "$app" >/dev/null || true
  sleep 3  # the page paints after the window maps
  import -window root "$2" && echo "Screenshot: $2"
  kill "$app" "$wm" 2>/dev/null || true
  echo "No display here: the demo ran under Xvfb; see the screenshot."
  wait "$app" 2>/dev/null || true
' demo "$app/quillbox" "$screenshot"
