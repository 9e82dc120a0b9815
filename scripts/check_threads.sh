#!/usr/bin/env bash
# Builds the whole program (korvel), the message server and the test cameras
# with clang and -Wthread-safety -Werror, so that a member read or written
# without the lock that guards it, or a lock taken twice, fails the build.
# Qt's and GStreamer's headers are system headers there: only the project's
# code is judged. Nothing is run; the build is unoptimised, for speed. Its own
# build folder keeps it apart from the main build.
#
# Usage: scripts/check_threads.sh   (from anywhere; build dir: build-clang-threads/,
#        or KORVEL_THREADS_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KORVEL_THREADS_BUILD_DIR:-build-clang-threads}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_WITH_GUI=ON -DKORVEL_WITH_SERVER=ON \
  -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror" >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvel msgserver fakecam
echo "check_threads: the program, msgserver and fakecam build clean under clang -Wthread-safety -Werror"
