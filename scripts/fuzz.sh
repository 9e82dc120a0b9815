#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, core only, build-fuzz/), writes their seeds
# and runs the targets, one after the other or several at once, each on its
# own corpus (build-fuzz/corpus/<target>/, kept between runs), its seeds and
# its own $TMPDIR, until its time or its runs are used up or it finds
# something. The fuzzers run under nice 19. Not part of the test run:
# fuzzing takes the machine for as long as it is asked to.
#
# Usage: scripts/fuzz.sh [seconds] [target...]
#   seconds  per target (default 1800)
#   target   only these (default: every target)
# Settings: KORVEL_FUZZ_RUNS (runs per target, default 10000000),
#   KORVEL_FUZZ_BUILD_DIR (default build-fuzz),
#   KORVEL_FUZZ_JOBS (targets run at once, default 1),
#   KORVEL_FUZZ_TIMEOUT (seconds one input may take before it counts as a
#   hang; default 30 times KORVEL_FUZZ_JOBS: libFuzzer measures wall-clock
#   time, and a target's share of the cores shrinks with every target run
#   beside it and, under nice 19, with every other program).
#
# Prints each target's executions and result as it ends, then a summary in
# the list's order; a crash, leak, timeout or
# sanitizer report leaves its input in build-fuzz/artifacts/ and fails the
# run. Replay one with: build-fuzz/fuzz/<folder>/<target> <artifact>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh test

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
python3 fuzz/rtsp/make_seeds.py "$seeds/rtsp"
python3 fuzz/rtsp/make_connection_seeds.py "$seeds"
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
  "fuzz_recording_duration mp4 mp4"
  "fuzz_poll_reply link link/poll_reply"
  "fuzz_archive_chunk link link/archive_chunk"
  "fuzz_camera_event msgserver msgserver/camera_event"
  "fuzz_seed_file msgserver msgserver/seed_file"
  "fuzz_control_request msgserver msgserver/control_request"
  "fuzz_table_store msgserver msgserver/table_store"
  "fuzz_rtp_depayloader rtsp rtsp"
  "fuzz_session_description rtsp rtsp_sdp"
  "fuzz_rtsp_connection rtsp rtsp_connection"
)

wanted() {
  [ $# -eq 1 ] && return 0
  local name=$1
  shift
  for w in "$@"; do [ "$w" = "$name" ] && return 0; done
  return 1
}

mkdir -p "$build/artifacts" "$build/logs" "$build/results"
# The targets that write files (archives, data.log, the table database)
# write them under $TMPDIR: in memory when the machine has it, one folder
# per target, removed after it.
tmp_root=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_root=/dev/shm; fi

# Runs one target and writes its summary line to $build/results/<target>;
# the line ends in FINDING when it found something.
run_target() {
  local name=$1 folder=$2 seed_dir=$3
  local corpus=$build/corpus/$name log=$build/logs/$name.log
  local status=0 tmp execs rate result line
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s or $runs runs"
  tmp=$(mktemp -d "$tmp_root/korvel-fuzz.XXXXXX")
  # nice 19: fuzzing never comes before the machine's other work.
  TMPDIR=$tmp nice -n 19 "$build/fuzz/$folder/$name" -max_total_time="$seconds" -runs="$runs" \
    -print_final_stats=1 -rss_limit_mb=2048 -timeout="$timeout" \
    -artifact_prefix="$build/artifacts/$name-" "$corpus" "$seeds/$seed_dir" >"$log" 2>&1 ||
    status=$?
  rm -rf "$tmp"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $status -eq 0 ]; then
    result="no finding"
  else
    result="FINDING (exit $status), see $log"
  fi
  line=$(printf '%-22s %12s runs %8s/s  corpus %5s  %s' "$name" "${execs:-?}" "${rate:-?}" \
    "$(ls "$corpus" | wc -l)" "$result")
  echo "$line" >"$build/results/$name"
  echo "fuzz: $line"
}

# Up to $jobs targets at once, started in the list's order.
jobs_max=${KORVEL_FUZZ_JOBS:-1}
case $jobs_max in
  '' | *[!0-9]* | 0)
    echo "fuzz: KORVEL_FUZZ_JOBS must be a positive number" >&2
    exit 2
    ;;
esac
timeout=${KORVEL_FUZZ_TIMEOUT:-$((30 * jobs_max))}
chosen=()
for entry in "${targets[@]}"; do
  read -r name folder seed_dir <<<"$entry"
  wanted "$name" "$@" || continue
  chosen+=("$name")
  rm -f "$build/results/$name"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_target "$name" "$folder" "$seed_dir" &
done
wait

# The summary in the list's order, whatever order the targets ended in.
failed=0
echo "fuzz: summary"
for name in "${chosen[@]}"; do
  line=$(cat "$build/results/$name" 2>/dev/null || echo "$name: no result")
  case $line in *"no finding") ;; *) failed=1 ;; esac
  printf '  %s\n' "$line"
done
exit $failed
