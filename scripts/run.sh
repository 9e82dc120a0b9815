#!/usr/bin/env bash
# Runs the program with its embedded default: the replacement message server
# with a demo seed, four local test cameras (each with a second, 320x180
# stream), and the program in a working folder of its own (build/run/) with
# its korvel.ini.
#
# With a display the window opens and everything stops when it is closed
# (the close password is in the status bar). Without one (or with
# --headless) it runs under Xvfb, saves a screenshot of the wall once the
# four cameras are live, closes and reopens two cameras so that the archive
# holds recordings with gaps between them, saves two of the archive view
# (the day's time line, a recording paused with a range marked, then
# playing at x4), then one with the message server stopped (link down),
# says where, and stops everything.
#
# Environment: KORVEL_BUILD_DIR (default build), KORVEL_SERVER_PORT (12543),
# KORVEL_CONTROL_PORT (12544), KORVEL_CAMERA_PORT (8554: cameras on this
# port and the next three), KORVEL_SHOTS_DIR (where screenshots go; default
# the working folder).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVEL_BUILD_DIR:-$root/build}"
server_port="${KORVEL_SERVER_PORT:-12543}"
control_port="${KORVEL_CONTROL_PORT:-12544}"
camera_port="${KORVEL_CAMERA_PORT:-8554}"
headless=0
[ "${1:-}" = "--headless" ] && headless=1
[ -z "${DISPLAY:-}" ] && headless=1

say() { echo "run: $*" >&2; }

# Stops everything (the EXIT trap) after saying what failed and showing the
# end of the log that tells why.
fail() {
  say "FAILED: $1; see $2"
  if [ -f "$2" ]; then tail -n 5 "$2" | sed 's/^/run:   /' >&2; fi
  exit 1
}

# wait_for WHAT LOG PID LIMIT_S COMMAND...: runs COMMAND every 0.2 s until it
# succeeds. Fails loudly, naming LOG, when process PID ends first or LIMIT_S
# seconds pass.
wait_for() {
  local what="$1" log="$2" pid="$3" limit_s="$4"
  shift 4
  local deadline=$((SECONDS + limit_s))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "$what: the process ended" "$log"
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $limit_s s" "$log"
    sleep 0.2
  done
}

# Prints a display number that no X server holds (neither its lock file nor
# its socket exists), from a random start in 90..489.
free_display() {
  local start=$((RANDOM % 400)) i n
  for ((i = 0; i < 400; i++)); do
    n=$((90 + (start + i) % 400))
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

"$root/scripts/setup.sh" run
# A tree of its own is configured without the tests (their packages are the
# test set's); a tree the tests configured is built as it is.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKORVEL_WITH_GUI=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target korvel msgserver fakecam

work="$build/run"
shots="${KORVEL_SHOTS_DIR:-$work}"
mkdir -p "$work" "$shots"
cat >"$work/korvel.ini" <<INI
[Main]
Recording=1
StoragePath=storage\\
DFSM=0
[main]
VideoPlace=1
Place=1
[ServerHost]
Address=127.0.0.1
Port=$server_port
INI
# Each camera's second stream (320x180, at its mount with "_sub" appended),
# by the rule that maps a camera's address to its second stream's address;
# quoted, so that the backslashes reach the file as they are.
cat >>"$work/korvel.ini" <<'INI'
[SubStream]
Rule1=^(rtsp://[^/]+/cam\d+)$ => \1_sub
INI

pids=()
cleanup() {
  # Newest first, each to its end: the program (it finishes its recordings
  # on SIGTERM), then the display, the server and the cameras.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    local pid="${pids[$i]}"
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 75); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

cam() { echo "rtsp://127.0.0.1:$((camera_port + $1 - 1))/cam$1"; }
"$build/fakecam/fakecam" "cam1=$camera_port/cam1,sub=320x180" \
  "cam2=$((camera_port + 1))/cam2,sub=320x180" "cam3=$((camera_port + 2))/cam3,sub=320x180" \
  "cam4=$((camera_port + 3))/cam4,sub=320x180" </dev/null >"$work/fakecam.log" 2>&1 &
pids+=($!)

# The demo seed, with its camera URLs moved to the chosen ports.
sed -e "s#rtsp://127.0.0.1:8554/cam1#$(cam 1)#g" -e "s#rtsp://127.0.0.1:8555/cam2#$(cam 2)#g" \
    -e "s#rtsp://127.0.0.1:8556/cam3#$(cam 3)#g" \
    "$root/msgserver/seed/demo.json" >"$work/seed.json"
# The server keeps its tables in the data folder's database, and the seed
# fills only an empty one: a demo run starts afresh from the demo seed.
rm -f "$work/msgserver-data/tables.sqlite" "$work/msgserver-data/tables.sqlite-wal" \
  "$work/msgserver-data/tables.sqlite-shm"
"$build/msgserver/msgserver" --seed "$work/seed.json" --data "$work/msgserver-data" \
  --port "$server_port" --control-port "$control_port" -q >"$work/msgserver.log" 2>&1 &
server_pid=$!
pids+=($server_pid)

control="http://127.0.0.1:$control_port"
wait_for "the message server's control interface on $control did not answer" \
  "$work/msgserver.log" "$server_pid" 10 curl -sf -o /dev/null "$control/status"
# request N NAME: asks for camera N on this place; prints the request's n_abs.
request() {
  curl -sf -X POST "$control/tables/videor/records" \
    -d "{\"n_obj\": 102, \"url\": \"$(cam "$1")\", \"name\": \"$2\", \"mesto\": 1, \"nameobj\": \"Дом 7\"}" |
    grep -o '"n_abs": *[0-9]*' | grep -o '[0-9]*$'
}
# Two more requests for this place, so four cameras are on the wall.
request3=$(request 3 "Подъезд 2")
request4=$(request 4 "Двор")

if [ "$headless" -eq 0 ]; then
  say "working folder $work; control $control; the close password is in the status bar"
  (cd "$work" && "$build/app/gui/korvel") || true
  exit 0
fi

if ! display_number=$(free_display); then
  say "FAILED: no free X display number in :90..:489 (see /tmp/.X11-unix and /tmp/.X*-lock)"
  exit 1
fi
display=":$display_number"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=($xvfb_pid)
wait_for "Xvfb did not open display $display" "$work/xvfb.log" "$xvfb_pid" 5 \
  test -S "/tmp/.X11-unix/X$display_number"
(cd "$work" && DISPLAY="$display" QT_QPA_PLATFORM=xcb exec "$build/app/gui/korvel") \
  >"$work/korvel.log" 2>&1 &
korvel_pid=$!
pids+=($korvel_pid)

# Live: every camera journaled a "started" event, in the year and the day
# archive: eight for the four.
all_started() {
  local started
  started=$(curl -sf "$control/log?type=msgCameraEvent" | grep -o 'запущен' | wc -l || true)
  [ "$started" -ge 8 ]
}
wait_for "the four cameras did not all journal their start (cameras: $work/fakecam.log)" \
  "$work/korvel.log" "$korvel_pid" 60 all_started
sleep 2  # a few frames on every tile
DISPLAY="$display" import -window root "$shots/wall-live.png"
say "screenshot of the wall with four live cameras: $shots/wall-live.png"

# The archive: cameras 3 and 4 leave the wall and come back twice, a few
# seconds apart; each time they leave, their recording is journaled as
# finished and listed in the archive.
finished() { curl -sf "$control/log?type=msgCameraEvent" | grep -o 'закончен' | wc -l || true; }
finished_at_least() { [ "$(finished)" -ge "$1" ]; }
for round in 1 2; do
  before=$(finished)
  curl -sf -X DELETE "$control/tables/videor/records/$request3" >/dev/null
  curl -sf -X DELETE "$control/tables/videor/records/$request4" >/dev/null
  wait_for "cameras 3 and 4 did not journal their end" "$work/korvel.log" "$korvel_pid" 20 \
    finished_at_least "$((before + 4))"
  sleep 3  # the gap on the time line
  request3=$(request 3 "Подъезд 2")
  request4=$(request 4 "Двор")
  sleep 10
done
# The archive view (its button in the top panel), the list's first row played
# with Enter, paused with Space, a range marked with [ and ] around five frame
# steps, the day's time line zoomed in (the wheel over the strip, at the time
# now on its 1280-pixel-wide day); then x4 with +.
key() { DISPLAY="$display" xdotool key --delay 150 "$@"; }
window=$(DISPLAY="$display" xdotool search --sync --limit 1 --class korvel)
DISPLAY="$display" xdotool mousemove --window "$window" 156 30 click 1
sleep 2
key Return
sleep 2
key space bracketleft Right Right Right Right Right bracketright
now_s=$((10#$(date +%H) * 3600 + 10#$(date +%M) * 60 + 10#$(date +%S)))
DISPLAY="$display" xdotool mousemove --window "$window" $((96 + 1180 * now_s / 86400)) 160 \
  click --repeat 8 --delay 50 4
sleep 1
DISPLAY="$display" import -window root "$shots/archive-review-paused.png"
say "screenshot of the archive view, paused with a range marked: $shots/archive-review-paused.png"
key space plus plus
sleep 1
DISPLAY="$display" import -window root "$shots/archive-review-fast.png"
say "screenshot of the archive view playing at x4: $shots/archive-review-fast.png"

kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
sleep 4  # the link notices at its next poll; the timer shows it within 200 ms
DISPLAY="$display" import -window root "$shots/wall-link-down.png"
say "screenshot with the message server stopped: $shots/wall-link-down.png"
say "recordings: $(find "$work/storage" -name '*.mp4' | wc -l) files under $work/storage"
