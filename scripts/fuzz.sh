#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, core only, build-fuzz/), writes their seeds
# and runs the targets one after the other, each on its own corpus
# (build-fuzz/corpus/<target>/, kept between runs) and its seeds, until its
# time or its runs are used up or it finds something. Not part of the test
# run: fuzzing takes the machine for as long as it is asked to.
#
# Usage: scripts/fuzz.sh [seconds] [target...]
#   seconds  per target (default 1800)
#   target   only these (default: every target)
# Settings: KORVEL_FUZZ_RUNS (runs per target, default 10000000),
#   KORVEL_FUZZ_BUILD_DIR (default build-fuzz).
#
# Prints each target's executions and result; a crash, leak, timeout or
# sanitizer report leaves its input in build-fuzz/artifacts/ and fails the
# run. Replay one with: build-fuzz/fuzz/<folder>/<target> <artifact>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh

seconds=${1:-1800}
shift || true
runs=${KORVEL_FUZZ_RUNS:-10000000}
build=${KORVEL_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_FUZZ=ON \
  -DKORVEL_WITH_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# Seeds, written afresh from the seed writers.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
python3 fuzz/wire/make_seeds.py "$seeds/wire"
python3 fuzz/archive/make_seeds.py "$seeds/archive"
python3 fuzz/archive/make_seeds.py --year "$seeds/archive_year"
python3 fuzz/mp4/make_seeds.py "$seeds/mp4"
"$build/fuzz/table/table_fuzz_seeds" "$seeds/table"
"$build/fuzz/link/link_fuzz_seeds" "$seeds/link"
"$build/fuzz/msgserver/msgserver_fuzz_seeds" "$seeds/msgserver" msgserver/seed/demo.json

# target, its folder under fuzz/, its seed folder under $seeds.
targets=(
  "fuzz_frame_reader wire wire/frame"
  "fuzz_container wire wire/container"
  "fuzz_table_snapshot table table/snapshot"
  "fuzz_table_update table table/update"
  "fuzz_archive archive archive"
  "fuzz_archive_year archive archive_year"
  "fuzz_mp4_compact mp4 mp4"
  "fuzz_poll_reply link link/poll_reply"
  "fuzz_archive_chunk link link/archive_chunk"
  "fuzz_camera_event msgserver msgserver/camera_event"
  "fuzz_seed_file msgserver msgserver/seed_file"
  "fuzz_control_request msgserver msgserver/control_request"
)

wanted() {
  [ $# -eq 1 ] && return 0
  local name=$1
  shift
  for w in "$@"; do [ "$w" = "$name" ] && return 0; done
  return 1
}

mkdir -p "$build/artifacts" "$build/logs"
# The targets that write files (archives, data.log) write them under $TMPDIR:
# in memory when the machine has it, removed after each target.
tmp_root=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_root=/dev/shm; fi
summary=()
failed=0
for entry in "${targets[@]}"; do
  read -r name folder seed_dir <<<"$entry"
  wanted "$name" "$@" || continue
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  log=$build/logs/$name.log
  echo "fuzz: $name for ${seconds}s or $runs runs"
  status=0
  TMPDIR=$(mktemp -d "$tmp_root/korvel-fuzz.XXXXXX")
  export TMPDIR
  "$build/fuzz/$folder/$name" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
    -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$build/artifacts/$name-" \
    "$corpus" "$seeds/$seed_dir" >"$log" 2>&1 || status=$?
  rm -rf "$TMPDIR"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  elapsed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $status -eq 0 ]; then
    result="no finding"
  else
    result="FINDING (exit $status), see $log"
    failed=1
  fi
  summary+=("$(printf '%-22s %12s runs %8s/s  corpus %5s  %s' "$name" "${execs:-?}" \
    "${elapsed:-?}" "$(ls "$corpus" | wc -l)" "$result")")
  echo "fuzz: ${summary[-1]}"
done

echo "fuzz: summary"
printf '  %s\n' "${summary[@]}"
exit $failed
