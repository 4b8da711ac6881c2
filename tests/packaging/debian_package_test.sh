#!/usr/bin/env bash
# The package `cpack -G DEB` makes from the host build, as an operator meets
# it: installed with dpkg over this machine's own system, seen through an
# overlay so that the machine itself is not touched. It installs the tools on
# PATH and a unit that systemd-analyze accepts and that is not enabled;
# removing it keeps only the operator's logrotate file, purging leaves
# nothing. Then cmake --install's layout for the usual prefixes.
#
#   debian_package_test.sh HOST_BUILD_DIR       (as root: it mounts)
set -euo pipefail

build=$(realpath "$1")
[ "$(id -u)" = 0 ] || { echo "this test mounts an overlay: run it as root" >&2; exit 1; }

work=$(mktemp -d -t corvane-package-XXXXXX)
layer=$work/layer root=$work/layer/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  umount "$root" 2>/dev/null || true
  umount "$layer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "cpack failed" >&2; exit 1; }
deb=$(echo "$work"/out/corvane-tools_*.deb)
[ -f "$deb" ] || { cat "$work/cpack.log" >&2; echo "no package made" >&2; exit 1; }

# This machine's root file system, writes going to a tmpfs of their own (on
# a separate file system, so that the layers do not overlap).
mkdir -p "$layer"
mount -t tmpfs -o size=256m tmpfs "$layer"
mkdir "$layer/upper" "$layer/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" "$@"; }
# What the system holds that it did not, beyond dpkg's own records and logs
# (and what systemd's tools note in /run): files written, and folders that
# are new (the overlay copies up the folders it changes).
changes() {
  (cd "$layer/upper" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o \
    -path ./tmp -prune -o -path ./proc -prune -o -path ./run -prune -o -print |
    while read -r path; do
      if [ ! -d "$path" ] || [ -L "$path" ] || [ ! -e "/${path#./}" ]; then echo "$path"; fi
    done | sort)
}
in_root dpkg --purge corvane-tools >/dev/null 2>&1 || true  # a copy installed here before
mkdir -p "$root/tmp"
cp "$deb" "$root/tmp/corvane-tools.deb"
before=$(changes)

dpkg_log=$work/dpkg.log
dpkg_in_root() { chroot "$root" dpkg "$@" >>"$dpkg_log" 2>&1 || { cat "$dpkg_log" >&2; false; }; }
check "dpkg installs the package" dpkg_in_root -i /tmp/corvane-tools.deb
for tool in corvane-tag corvane-pack corvane-finish-image; do
  check "$tool is on PATH in /usr/bin" \
    [ "$(in_root sh -c "command -v $tool")" = "/usr/bin/$tool" ]
done
check "corvane-tag serve --help runs from PATH" \
  bash -c "chroot '$root' corvane-tag serve --help | grep -q -- '--trusted-proxy'"
unit=/usr/lib/systemd/system/corvane-tag-serve.service
check "the unit names the installed corvane-tag" \
  grep -q '^ExecStart=/usr/bin/corvane-tag serve ' "$root$unit"
if in_root systemd-analyze verify "$unit" >"$work/verify.txt" 2>&1; then verified=yes; else verified=""; fi
check "systemd-analyze verify accepts the installed unit: $(cat "$work/verify.txt")" \
  [ -n "$verified" ] && [ ! -s "$work/verify.txt" ]
check "the package enables nothing" \
  [ "$(in_root systemctl is-enabled corvane-tag-serve.service 2>&1)" = disabled ]
check "the logrotate file is a conffile" \
  bash -c "chroot '$root' dpkg-query -W -f '\${Conffiles}' corvane-tools |
           grep -q '/etc/logrotate.d/corvane-tag-serve '"
check "the nginx example is there" \
  [ -f "$root/usr/share/doc/corvane-tools/examples/corvane-tag-nginx.conf" ]

check "dpkg removes it" dpkg_in_root -r corvane-tools
# (Its folder too, on a machine without logrotate.)
left=$(comm -13 <(echo "$before") <(changes) | grep -vx './etc/logrotate.d' || true)
check "removing keeps only the operator's logrotate file (left: $left)" \
  [ "$left" = "./etc/logrotate.d/corvane-tag-serve" ]
check "dpkg purges it" dpkg_in_root --purge corvane-tools
left=$(comm -13 <(echo "$before") <(changes))
check "purging leaves nothing behind (left: $left)" [ -z "$left" ]

# cmake --install: Debian's places for a local install, everything below any
# other prefix; the unit always names the corvane-tag installed with it.
DESTDIR=$work/local cmake --install "$build" >/dev/null
check "/usr/local: the tools" [ -x "$work/local/usr/local/bin/corvane-tag" ]
check "/usr/local: the unit where systemd reads local units" \
  grep -q '^ExecStart=/usr/local/bin/corvane-tag serve ' \
    "$work/local/usr/local/lib/systemd/system/corvane-tag-serve.service"
check "/usr/local: logrotate's folder" [ -f "$work/local/etc/logrotate.d/corvane-tag-serve" ]
cmake --install "$build" --prefix "$work/opt" >/dev/null
check "another prefix: the unit below it" \
  grep -q "^ExecStart=$work/opt/bin/corvane-tag serve " \
    "$work/opt/lib/systemd/system/corvane-tag-serve.service"
check "another prefix: /etc below it too" [ -f "$work/opt/etc/logrotate.d/corvane-tag-serve" ]

checks_end
