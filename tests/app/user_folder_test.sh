#!/usr/bin/env bash
# The program started as the desktop menu starts it (the Exec= line of
# packaging/korvel/korvel.desktop, from the home folder, headless) works in
# $XDG_DATA_HOME/korvel, by default ~/.local/share/korvel: the folder is
# created with a first-start korvel.ini, and nothing of the program's lands
# in the home folder itself. An operator's korvel.ini there is kept; started
# without the option the program still works in its current folder.
#
# Usage: user_folder_test.sh KORVEL_BINARY DESKTOP_FILE
set -euo pipefail
korvel=$1
desktop=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvel-user-folder-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The menu's command: Exec= without its field codes (%f, %U, ...), the
# program's name replaced by the binary under test.
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)
read -r -a menu_command <<<"$(echo "$exec_line" | sed 's/%[a-zA-Z]//g')"
[ "${menu_command[0]}" = korvel ] || { echo "FAIL: Exec= does not start korvel: $exec_line" >&2; exit 1; }
menu_command[0]=$korvel

# run_until NAME DIR FILE ENV... -- COMMAND...: starts COMMAND in DIR with
# only the given environment, waits until FILE exists (the program has set
# up its working folder), then ends it with SIGTERM. Its output goes to
# $scratch/NAME.log.
run_until() {
  local name=$1 dir=$2 file=$3
  shift 3
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  # A sanitizer build's options (its leak suppressions) pass through.
  local v
  for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [ -n "${!v:-}" ] && env+=("$v=${!v}")
  done
  (cd "$dir" && exec env -i PATH="$PATH" QT_QPA_PLATFORM=offscreen "${env[@]}" "$@") \
    >"$scratch/$name.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -e "$file" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$file" ] || fail "$name: $file was not made; log: $(tail -n 5 "$scratch/$name.log")"
  sleep 1  # past the window's start
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" ||
    fail "$name: the program did not end cleanly on SIGTERM; log: $(tail -n 5 "$scratch/$name.log")"
  pid=
}

# Nothing but dot folders (the toolkit's and GStreamer's caches) at the top
# of the home folder.
home_is_clean() {
  local name=$1 home=$2 visible
  visible=$(find "$home" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%f ')
  [ -z "$visible" ] || fail "$name: the program wrote into the home folder: $visible"
}

# first_start_ini NAME FOLDER: the folder holds the first-start settings.
first_start_ini() {
  local name=$1 folder=$2
  [ -d "$folder/temp" ] || fail "$name: $folder/temp was not made"
  local ini=$folder/korvel.ini
  for line in '[ServerHost]' 'Address=127.0.0.1' 'Port=12543' '[main]' 'VideoPlace=1' \
    'Place=1' 'Recording=0'; do
    grep -qxF "$line" "$ini" 2>/dev/null || fail "$name: $ini lacks the line $line"
  done
  grep -q '^; .*message server' "$ini" 2>/dev/null || fail "$name: $ini does not explain its keys"
}

# 1. A fresh account: HOME only.
home=$scratch/home
mkdir -p "$home"
folder=$home/.local/share/korvel
run_until menu-home "$home" "$folder/temp" HOME="$home" -- "${menu_command[@]}"
first_start_ini menu-home "$folder"
home_is_clean menu-home "$home"

# 2. XDG_DATA_HOME set: the folder is below it.
home=$scratch/home2
xdg=$scratch/xdg-data
mkdir -p "$home"
run_until menu-xdg "$home" "$xdg/korvel/temp" HOME="$home" XDG_DATA_HOME="$xdg" -- \
  "${menu_command[@]}"
first_start_ini menu-xdg "$xdg/korvel"
home_is_clean menu-xdg "$home"
[ ! -e "$home/.local/share/korvel" ] || fail "menu-xdg: ~/.local/share/korvel was made as well"

# 3. The operator's korvel.ini is kept as it is at the next start.
printf '[ServerHost]\r\nAddress=192.0.2.7\r\n' >"$xdg/korvel/korvel.ini"
rm -rf "$xdg/korvel/temp"
run_until menu-again "$home" "$xdg/korvel/temp" HOME="$home" XDG_DATA_HOME="$xdg" -- \
  "${menu_command[@]}"
[ "$(cat "$xdg/korvel/korvel.ini")" = "$(printf '[ServerHost]\r\nAddress=192.0.2.7\r')" ] ||
  fail "menu-again: the operator's korvel.ini was changed"

# 4. From a terminal, without the option: the current folder, as before, and
# no settings file written.
home=$scratch/home3
work=$scratch/work
mkdir -p "$home" "$work"
run_until terminal "$work" "$work/temp" HOME="$home" -- "$korvel"
[ ! -e "$work/korvel.ini" ] || fail "terminal: a korvel.ini was written into the current folder"
[ ! -e "$home/.local/share/korvel" ] || fail "terminal: the user folder was made"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all user folder checks passed"
