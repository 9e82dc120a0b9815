#!/usr/bin/env bash
# Builds the core libraries (korvel_core and every library it links:
# platform, queue, wire, container, link, table, the archive entry) and the
# display's drop policy (korvel_decode) with clang and -Wthread-safety
# -Werror, so that a member read or written without the lock that guards it,
# or a lock taken twice, fails the build. Nothing is run. Its own build
# folder keeps it apart from the main build.
#
# Usage: scripts/check_threads.sh   (from anywhere; build dir: build-clang-threads/,
#        or KORVEL_THREADS_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KORVEL_THREADS_BUILD_DIR:-build-clang-threads}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_WITH_GUI=OFF -DKORVEL_WITH_SERVER=OFF \
  -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror" >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvel_core korvel_decode
echo "check_threads: the core libraries build clean under clang -Wthread-safety -Werror"
