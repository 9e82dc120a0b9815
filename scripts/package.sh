#!/usr/bin/env bash
# Builds the Debian packages korvel, korvel-msgserver and korvel-fakecam into
# build/packages/ (CPack, DEB).
# Usage: scripts/package.sh             Release build in build/packages-build/
#                                       (no tests, Debian's hardening flags)
#        scripts/package.sh BUILD_DIR   reuses that configured build tree
# Then: sudo apt install ./build/packages/*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  [ -f "$build/CPackConfig.cmake" ] || { echo "package: $build is not a configured build tree" >&2; exit 2; }
fi
cd "$here"
./scripts/setup.sh test
out=$here/build/packages

if [ -z "$build" ]; then
  build=$here/build/packages-build
  # The flags Debian builds its own packages with (stack protector,
  # _FORTIFY_SOURCE, full RELRO with immediate binding, ...).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target korvel msgserver fakecam korvel_package_files

# CPack stages each component below the output folder; only the .deb files
# stay there.
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/staging"
mv "$out"/staging/*.deb "$out"/
rm -rf "$out/staging"
ls -l "$out"/*.deb
