#!/usr/bin/env bash
# Makes the Debian packages with CPack from an already built tree and checks
# them: exactly korvel, korvel-msgserver and korvel-fakecam; unpacked with
# dpkg-deb, their programs answer --version/--help (linking only system
# libraries), msgserver stops in order on SIGTERM, the token folder is set
# up by postinst, the desktop entries and the systemd unit validate (and the
# unit's sandbox scores below 2, and its system call filter lets through
# every call msgserver makes as the service), the manual pages carry the version and
# format without warnings, and lintian reports no error.
#
# Usage: packaging_test.sh BUILD_DIR VERSION
#   KORVEL_PACKAGES_DIR=DIR checks the .deb files in DIR (from
#   scripts/package.sh) instead of making them.
# Writes only below BUILD_DIR/packages-test/.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
scratch=$build/packages-test
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

for tool in cpack dpkg-deb lintian desktop-file-validate man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

rm -rf "$scratch"
mkdir -p "$scratch/root"
if [ -n "${KORVEL_PACKAGES_DIR:-}" ]; then
  debs_dir=$(cd "$KORVEL_PACKAGES_DIR" && pwd)
else
  debs_dir=$scratch/debs
  # The tree is built: CPack installs each component from it (stripped)
  # into its own staging folder below debs/, runs dpkg-shlibdeps and packs.
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$debs_dir" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
  fi
fi

# Exactly the three packages, of this version.
mapfile -t debs < <(find "$debs_dir" -maxdepth 1 -name '*.deb' | sort)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')
[ "$names" = "korvel korvel-fakecam korvel-msgserver " ] && ok "packages: $names" ||
  fail "packages are '$names'"
for d in "${debs[@]}"; do
  v=$(dpkg-deb -f "$d" Version)
  [ "${v%-*}" = "$version" ] || fail "$(basename "$d") has version $v, not $version-*"
  dpkg-deb -x "$d" "$scratch/root"
done
root=$scratch/root
deb_of() { find "$debs_dir" -maxdepth 1 -name "$1_*.deb" | head -n 1; }

# Runtime GStreamer plugins and the service's user tool are declared.
for p in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
  gstreamer1.0-plugins-ugly gstreamer1.0-libav; do
  dpkg-deb -f "$(deb_of korvel)" Depends | grep -q "$p" || fail "korvel does not depend on $p"
done
dpkg-deb -f "$(deb_of korvel-msgserver)" Depends | grep -q adduser ||
  fail "korvel-msgserver does not depend on adduser"
dpkg-deb -f "$(deb_of korvel-msgserver)" Depends | grep -q libstdc ||
  fail "korvel-msgserver has no library dependencies (shlibdeps)"
dpkg-deb --ctrl-tarfile "$(deb_of korvel-msgserver)" | tar -xO ./conffiles |
  grep -qx /etc/default/korvel-msgserver || fail "/etc/default/korvel-msgserver is not a conffile"

# The token file's folder is the package's; postinst gives it to the
# service's group at configure. Run here with every command it calls
# replaced by one that only notes its arguments (nothing on this machine
# changes), as on a machine without the user or an override yet: getent
# and dpkg-statoverride --list find nothing.
dpkg-deb -c "$(deb_of korvel-msgserver)" | grep ' ./etc/korvel-msgserver/$' >/dev/null ||
  fail "korvel-msgserver does not hold /etc/korvel-msgserver/"
mkdir -p "$scratch/stubs"
for tool in getent adduser dpkg-statoverride systemctl deb-systemd-invoke; do
  cat >"$scratch/stubs/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >>"$scratch/postinst.calls"
case "$tool \$1" in getent* | "dpkg-statoverride --list") exit 2 ;; esac
exit 0
STUB
  chmod +x "$scratch/stubs/$tool"
done
dpkg-deb --ctrl-tarfile "$(deb_of korvel-msgserver)" | tar -xO ./postinst >"$scratch/postinst"
if PATH=$scratch/stubs:$PATH sh "$scratch/postinst" configure "" >/dev/null 2>&1 &&
  grep -qx "dpkg-statoverride --update --add root korvel-msgserver 0750 /etc/korvel-msgserver" \
    "$scratch/postinst.calls"; then
  ok "postinst: /etc/korvel-msgserver root:korvel-msgserver 0750"
else
  fail "postinst does not give /etc/korvel-msgserver to the service's group: $(cat "$scratch/postinst.calls" 2>/dev/null)"
fi

# The manual pages and the changelog carry this version.
for m in korvel msgserver fakecam; do
  zcat "$root/usr/share/man/man1/$m.1.gz" | head -n 1 | grep -q "\"korvel $version\"" ||
    fail "man $m does not name version $version: $(zcat "$root/usr/share/man/man1/$m.1.gz" | head -n 1)"
done
zcat "$root/usr/share/doc/korvel/changelog.Debian.gz" | head -n 1 | grep -q "($version-" ||
  fail "the changelog's entry is not of version $version"

# Every installed file the packages promise.
for f in usr/bin/korvel usr/bin/msgserver usr/bin/fakecam \
  usr/share/applications/korvel.desktop usr/share/icons/hicolor/scalable/apps/korvel.svg \
  usr/share/doc/korvel/examples/korvel-autostart.desktop \
  lib/systemd/system/korvel-msgserver.service etc/default/korvel-msgserver \
  usr/share/korvel-msgserver/demo.json \
  usr/share/man/man1/korvel.1.gz usr/share/man/man1/msgserver.1.gz usr/share/man/man1/fakecam.1.gz; do
  [ -e "$root/$f" ] || fail "/$f is missing"
done
for p in korvel korvel-msgserver korvel-fakecam; do
  [ -f "$root/usr/share/doc/$p/copyright" ] && [ -f "$root/usr/share/doc/$p/changelog.Debian.gz" ] ||
    fail "$p lacks its copyright or changelog.Debian.gz"
done

# The unpacked programs run from system libraries alone.
expect_output() {  # what, expected, command...
  local what=$1 expected=$2 out
  shift 2
  if out=$(env -u LD_LIBRARY_PATH "$@" 2>&1) && [ "$out" = "$expected" ]; then
    ok "$what"
  else
    fail "$what printed '$out'"
  fi
}
expect_output "msgserver --version" "msgserver $version" "$root/usr/bin/msgserver" --version
expect_output "fakecam --version" "fakecam $version" "$root/usr/bin/fakecam" --version
expect_output "korvel --version" "korvel $version" \
  QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvel" --version
"$root/usr/bin/fakecam" --help | grep -q "^usage: fakecam" && ok "fakecam --help" ||
  fail "fakecam --help"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvel" --help | grep -q "korvel.ini" &&
  ok "korvel --help" || fail "korvel --help"

# msgserver as the service runs it: data folder given, ends in order on SIGTERM.
log=$scratch/msgserver.log
"$root/usr/bin/msgserver" --data "$scratch/data" --port 0 --control-port 0 >"$log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "control interface on" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
if wait "$pid" && grep -q "stopping" "$log"; then ok "msgserver ends on SIGTERM"; else
  cat "$log" >&2
  fail "msgserver did not end cleanly on SIGTERM"
fi

# The unit's system call filter against what msgserver calls: a run as the
# service runs it (an unprivileged user, a data folder, its SQLite store
# written through the control interface, a workstation connecting, SIGTERM)
# traced with strace; a call the filter would refuse fails in the field with
# EPERM only, so it is found here.
unit_file=$root/lib/systemd/system/korvel-msgserver.service
if command -v strace >/dev/null && command -v systemd-analyze >/dev/null &&
  systemd-analyze syscall-filter @basic-io >/dev/null 2>&1; then
  expand_set() { # names and @sets -> the system calls, one a line
    local word
    for word in "$@"; do
      case $word in
        @*) systemd-analyze syscall-filter "$word" | awk '/^ +[a-z_0-9@]/ { print $1 }' |
          while read -r inner; do expand_set "$inner"; done ;;
        *) echo "$word" ;;
      esac
    done
  }
  allowed=() denied=()
  while IFS= read -r line; do
    value=${line#SystemCallFilter=}
    if [ "${value#\~}" != "$value" ]; then read -ra words <<<"${value#\~}"; denied+=("${words[@]}")
    else read -ra words <<<"$value"; allowed+=("${words[@]}"); fi
  done < <(grep '^SystemCallFilter=' "$unit_file")
  expand_set "${allowed[@]}" | sort -u >"$scratch/syscalls.allowed"
  expand_set "${denied[@]}" | sort -u >"$scratch/syscalls.denied"
  traced=$scratch/traced
  rm -rf "$traced" && mkdir -p "$traced"
  as_service=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$traced"
    as_service=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${as_service[@]}" strace -f -qq -o "$traced/trace" "$root/usr/bin/msgserver" \
    --data "$traced/data" --port 0 --control-port 0 >"$traced/msgserver.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "control interface on" "$traced/msgserver.log" && break
    sleep 0.1
  done
  control=$(sed -n 's|.*control interface on \(http://[^/]*\)/status.*|\1|p' "$traced/msgserver.log")
  port=$(sed -n 's|.* listening on [^:]*:\([0-9]*\),.*|\1|p' "$traced/msgserver.log")
  if [ -n "$control" ]; then
    curl -sf -o /dev/null "$control/status" || true
    curl -sf -o /dev/null -X POST "$control/tables/video/records" \
      -d '{"url": "rtsp://admin:pw@127.0.0.1:1/cam", "name": "cam"}' || true
  fi
  [ -n "$port" ] && { exec 3<>"/dev/tcp/127.0.0.1/$port" && sleep 0.3 && exec 3>&-; } 2>/dev/null || true
  # The signal goes to msgserver itself: strace does not pass its own on.
  pkill -TERM -P "$pid" -x msgserver 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  sed -E 's/^[0-9]+ +//' "$traced/trace" | grep -oE '^[a-z_0-9]+\(' | tr -d '(' | sort -u \
    >"$scratch/syscalls.used"
  outside=$( (comm -23 "$scratch/syscalls.used" "$scratch/syscalls.allowed"
    comm -12 "$scratch/syscalls.used" "$scratch/syscalls.denied") | sort -u | tr '\n' ' ')
  if [ ! -s "$scratch/syscalls.used" ] || ! grep -q "stopped" "$traced/msgserver.log"; then
    fail "msgserver under strace did not run as the service does: $(tail -3 "$traced/msgserver.log")"
  elif [ -n "$outside" ]; then
    fail "msgserver calls what the unit's SystemCallFilter refuses: $outside"
  else
    ok "msgserver's $(wc -l <"$scratch/syscalls.used") system calls pass the unit's filter"
  fi
else
  echo "SKIP: strace or systemd-analyze missing; the unit's system call filter was not checked"
fi

# Desktop entries.
for f in usr/share/applications/korvel.desktop usr/share/doc/korvel/examples/korvel-autostart.desktop; do
  if out=$(desktop-file-validate "$root/$f" 2>&1) && [ -z "$out" ]; then ok "desktop-file-validate /$f"; else
    fail "desktop-file-validate /$f: $out"
  fi
done

# Manual pages: formatted without a warning.
for m in korvel msgserver fakecam; do
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/$m.1.gz" 2>&1 >/dev/null) || true
  [ -z "$out" ] && ok "man $m" || fail "man $m: $out"
done

# The unit: systemd-analyze checks it against the unpacked program and manual
# page (ExecStart pointed at the unpacked binary; the rest as installed).
if command -v systemd-analyze >/dev/null && systemd-analyze --version >/dev/null 2>&1; then
  mkdir -p "$scratch/unit"
  sed "s|/usr/bin/msgserver|$root/usr/bin/msgserver|" \
    "$root/lib/systemd/system/korvel-msgserver.service" >"$scratch/unit/korvel-msgserver.service"
  if out=$(MANPATH=$root/usr/share/man systemd-analyze verify \
    "$scratch/unit/korvel-msgserver.service" 2>&1) && [ -z "$out" ]; then
    ok "systemd-analyze verify korvel-msgserver.service"
  else
    fail "systemd-analyze verify: $out"
  fi
  # Its sandbox: systemd's exposure score (0 to 10, lower is tighter) below 2.
  if exposure=$(systemd-analyze security --offline=yes \
    "$scratch/unit/korvel-msgserver.service" 2>/dev/null | sed -n 's/.*exposure level.*: \([0-9.]*\) .*/\1/p') &&
    [ -n "$exposure" ]; then
    awk -v e="$exposure" 'BEGIN { exit !(e < 2.0) }' && ok "unit exposure $exposure" ||
      fail "the unit's exposure is $exposure (systemd-analyze security), not below 2.0"
  fi
else
  echo "SKIP: systemd-analyze cannot run here; the unit was not verified"
fi

# lintian: no error. Warnings are printed for the reader.
lintian_out=$(lintian "${debs[@]}" 2>&1 | grep -v "running with root privileges" || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if echo "$lintian_out" | grep -q "^E:"; then fail "lintian reports errors"; else ok "lintian: no error"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
