#!/usr/bin/env bash
# Runs the tests under the sanitizers; CI runs it after scripts/test.sh.
#
# 1. AddressSanitizer + UndefinedBehaviorSanitizer (clang, -DKORVEL_SANITIZE=ON,
#    build-asan/): the whole tree and every test (offscreen), the end-to-end
#    ones included: the programs they start (msgserver, fakecam, korvel) are
#    the instrumented ones.
# 2. ThreadSanitizer (clang, -DKORVEL_SANITIZE_THREAD=ON, build-tsan/, no Qt
#    and no GStreamer): the queue, table, wire, link and coordinator tests,
#    the coordinator and link against the message server included.
#
# Any report fails the run: ASan and UBSan stop the process at the first
# one (halt_on_error, -fno-sanitize-recover=all), LeakSanitizer at exit,
# TSan at the first race. Reports go to files in <build>/sanitizer-reports/
# and are printed at the end, so that one from a child process (whose
# output a test may not look at) fails the run too. LeakSanitizer suppresses only the
# third-party leaks named in scripts/lsan_suppressions.txt.
#
# Usage: scripts/test_sanitizers.sh   (build dirs: KORVEL_ASAN_BUILD_DIR,
#        KORVEL_TSAN_BUILD_DIR; default build-asan/ and build-tsan/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh test

jobs=$(nproc)
asan=${KORVEL_ASAN_BUILD_DIR:-build-asan}
tsan=${KORVEL_TSAN_BUILD_DIR:-build-tsan}
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# The test executables built and run under TSan.
tsan_tests=(queue_test table_test wire_test link_session_test link_unit_test
            core_unit_test link_end_to_end_test)

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Fails with every report file in $1, if there is one.
check_reports() {
  local dir=$1 found=0
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "test_sanitizers: report $f" >&2
    cat "$f" >&2
  done
  return $found
}

# ---- AddressSanitizer + UndefinedBehaviorSanitizer ----
start=$SECONDS
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang[@]}" \
  -DKORVEL_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$asan" -j"$jobs"
asan_build=$((SECONDS - start))

start=$SECONDS
reports=$here/$asan/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
asan_status=0
(
  cd "$asan"
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$here/scripts/lsan_suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  ctest --output-on-failure -j"$jobs" --timeout 600
) || asan_status=$?
check_reports "$reports" || asan_status=1
asan_run=$((SECONDS - start))

# ---- ThreadSanitizer ----
start=$SECONDS
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang[@]}" \
  -DKORVEL_WITH_GUI=OFF -DKORVEL_SANITIZE_THREAD=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$tsan" -j"$jobs" --target "${tsan_tests[@]}"
tsan_build=$((SECONDS - start))

start=$SECONDS
reports=$here/$tsan/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
tsan_status=0
for t in "${tsan_tests[@]}"; do
  exe=$(find "$tsan" -type f -name "$t" -perm -u+x | head -n 1)
  echo "test_sanitizers: TSan $t"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
    timeout 600 "$exe" --gtest_brief=1 || tsan_status=1
done
check_reports "$reports" || tsan_status=1
tsan_run=$((SECONDS - start))

echo "test_sanitizers: ASan+UBSan build $(elapsed $asan_build), tests $(elapsed $asan_run);" \
  "TSan build $(elapsed $tsan_build), tests $(elapsed $tsan_run)"
if [ $asan_status -ne 0 ] || [ $tsan_status -ne 0 ]; then
  echo "test_sanitizers: FAILED (ASan+UBSan: $asan_status, TSan: $tsan_status)" >&2
  exit 1
fi
echo "test_sanitizers: no sanitizer report"
