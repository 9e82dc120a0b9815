#!/usr/bin/env bash
# Soak run: the program with 16 recorded test cameras under Xvfb for
# [minutes] (default 20), with faults injected at random moments from a
# seeded generator (cameras stopped and frozen, link faults, message server
# restarts, request churn, the program killed once), then checked: every
# camera loss and return journaled, no message lost or out of order, memory,
# threads and open files flat from minute 2 to the end, every recording
# playable and as long as its frames. Exit 1 on any violation.
#
# Usage: scripts/soak.sh [minutes] [soak.py options: --seed N, --size WxH,
#        --fps N, --profile restart-one, --wrap CMD, --env NAME=VALUE...]
# Environment: KORVEL_BUILD_DIR (default build); the working folder is
# <build>/soak (logs, samples.csv, recordings), emptied at the start.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVEL_BUILD_DIR:-$root/build}"
minutes=20
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  minutes=$1
  shift
fi

"$root/scripts/setup.sh" test
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target korvel msgserver fakecam

work="$build/soak"
rm -rf "$work"
exec python3 "$root/scripts/soak.py" --build "$build" --work "$work" --minutes "$minutes" "$@"
