#!/usr/bin/env bash
# Installs the Debian packages the project needs, in one of two sets:
#
#   scripts/setup.sh [run]   building and running the program, msgserver and
#                            fakecam (scripts/run.sh): compiler, CMake, Ninja,
#                            Qt, GStreamer with its plugins, SQLite,
#                            cpp-httplib, JSON, Xvfb, ImageMagick and
#                            xdotool for a headless run with screenshots
#   scripts/setup.sh test    the run set and what the tests, the checks, the
#                            sanitizer and fuzzing builds, the soak, the
#                            benchmarks and the Debian packages need
#                            (scripts/test.sh, test_sanitizers.sh, fuzz.sh,
#                            soak.sh, package.sh)
#
# Idempotent: does nothing (and touches no package index) when all of the set
# are present.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x
  zlib1g-dev nlohmann-json3-dev libsqlite3-dev libcpp-httplib-dev libssl-dev
  xvfb curl imagemagick xdotool
)
test_packages=(
  # Tests and benchmarks; clang for the fuzzing build and the format check.
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev
  # Test tools: gst-launch, test videos, window and display helpers, the
  # browser of the console test, the soak's small disks.
  gstreamer1.0-tools ffmpeg python3 xauth x11-utils chromium
  e2fsprogs util-linux mount
  # The Debian packages and their checks.
  dpkg-dev file lintian desktop-file-utils systemd man-db strace
)

case "${1:-run}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
