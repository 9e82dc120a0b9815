#!/usr/bin/env bash
# Checks two rules of the tree and fails when one is broken:
#
# 1. Data walks one way. A folder includes only from itself and from the
#    folders listed for it below, which all lie beneath it:
#
#      platform <- link (queue <- session; wire, container <- session) <- video <- app (core <- gui)
#      platform <- table <- video
#
#    The top folders lie in that order, none both beneath and above another.
#    Inside video/, by subfolder: the RTSP client (rtsp), the drop policy
#    (decode), the MP4 index (record) and the player interface (player) lie
#    beneath the GStreamer layer (gst); the wall and the archive beneath the
#    archive view, and the MP4 index beneath the archive too (the time line
#    reads recordings' durations with it). The coordinator (app/core) takes
#    from video/ only what has no Qt: the archive entry it carries and the
#    wall's tile requests.
#
#    msgserver and fakecam are programs of their own and use the lower layers
#    only. Only `#include "..."` lines count; tests/, bench/ and fuzz/ may
#    include anything and are not checked, and unit tests beside their code
#    (*_test.cpp, *_test_*.h) may also include the shared tests/support/.
# 2. No source file under the checked folders has more than 600 lines.
#
# Usage: scripts/check_layers.sh   (from anywhere; prints what it checked)
set -euo pipefail
cd "$(dirname "$0")/.."

max_lines=600
folders=(platform app link table video msgserver fakecam)

# What each folder may include besides itself: folders (or single files) as
# path prefixes of the included name.
declare -A allowed=(
  [platform]=""
  [link/queue]="platform"
  [link/wire]="platform"
  [link/container]="platform"
  [link/session]="platform link/queue link/wire link/container"
  [table]="platform"
  [video/rtsp]="platform"
  [video/decode]="platform"
  [video/record]="platform"
  [video/player]="platform"
  [video/gst]="platform link/queue link/wire link/container link/session table video/rtsp video/decode video/record video/player"
  [video/wall]="platform link/queue link/wire link/container link/session table video/player"
  [video/archive]="platform link/queue link/wire link/container link/session table video/record"
  [video/archive_view]="platform link/queue link/wire link/container link/session table video/player video/gst video/wall video/archive"
  [app/core]="platform link/queue link/wire link/container link/session table video/archive video/wall/tile_request.h"
  [app/gui]="platform link/queue link/wire link/container link/session table video app/core"
  [msgserver]="platform link/queue link/wire link/container link/session table"
  [fakecam]="platform"
)

# The folder a path belongs to for rule 1, into $unit: app/, link/ and video/
# by subfolder, every other top folder as a whole.
unit_of() {
  local top=${1%%/*} rest=${1#*/}
  case $1 in
    app/*/* | link/*/* | video/*/*) unit=$top/${rest%%/*} ;;
    *) unit=$top ;;
  esac
}

mapfile -d '' sources < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' \
  -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)
failures=0
includes=0

# Rule 2, and the largest file for the summary.
largest_lines=0
largest_file=""
while read -r lines file; do
  [[ $file == total ]] && continue
  if ((lines > largest_lines)); then
    largest_lines=$lines
    largest_file=$file
  fi
  if ((lines > max_lines)); then
    echo "$file: $lines lines (at most $max_lines)"
    failures=$((failures + 1))
  fi
done < <(wc -l "${sources[@]}")

# Rule 1, over every quoted include ("file:line:text").
while IFS= read -r match; do
  file=${match%%:*}
  rest=${match#*:}
  line_number=${rest%%:*}
  [[ $rest =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
  included=${BASH_REMATCH[1]}
  includes=$((includes + 1))
  [[ $included == */* ]] || continue  # beside the file itself
  unit_of "$file"
  from=$unit
  if [[ ! -v allowed[$from] ]]; then
    echo "$file: folder $from has no entry in scripts/check_layers.sh"
    failures=$((failures + 1))
    continue
  fi
  unit_of "$included"
  [[ $unit == "$from" ]] && continue
  prefixes=${allowed[$from]}
  case ${file##*/} in
    *_test.cpp | *_test_*.h) prefixes+=" tests/support" ;;
  esac
  ok=0
  for prefix in $prefixes; do
    if [[ $included == "$prefix" || $included == "$prefix"/* ]]; then
      ok=1
      break
    fi
  done
  if ((ok == 0)); then
    echo "$file:$line_number: $from includes $included, which is not beneath it"
    failures=$((failures + 1))
  fi
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${sources[@]}" || true)

echo "check_layers: ${#sources[@]} files, $includes includes; largest $largest_file ($largest_lines lines)"
if ((failures > 0)); then
  echo "check_layers: $failures problem(s)"
  exit 1
fi
