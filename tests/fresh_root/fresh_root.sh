#!/usr/bin/env bash
# ./build.sh test --fresh-root: the whole suite as a new machine runs it. A
# pristine Debian root (minbase, from this machine's own apt sources) is made
# for the run, a clean clone of HEAD is put into it, and `./build.sh test` runs
# there as root, doing all of its set-up itself. The root is thrown away after
# the run; between runs only the pristine base and apt's downloaded packages
# are kept, outside the clone:
#
#   $CORVANE_FRESH_ROOT_CACHE (default /var/cache/corvane-fresh-root)
#     base-CODENAME.tar       the root as mmdebstrap made it, remade weekly or
#                             when the apt sources change
#     base-CODENAME.sources   the sources it was made from
#     archives/               apt's .deb files, bind-mounted into the root
#
# The run starts with no handler registered for 32-bit x86 programs, as on a
# new machine, so set-up must register its own; the host's registration is
# put back afterwards. The root runs in mount and process namespaces of its
# own: its mounts, and every process it leaves (Wine's server, a test's
# nginx), end with it.
#
#   fresh_root.sh REPOSITORY [--keep]     (--keep leaves the root for a look)
set -euo pipefail

repo=$(cd "$1" && pwd)
shift
keep=no
for argument in "$@"; do
  case "$argument" in
    --keep) keep=yes;;
    *) echo "fresh_root.sh: unknown option '$argument'" >&2; exit 2;;
  esac
done

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }
die() { printf 'fresh_root.sh: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "making a root and running the suite in it needs root"
cache=${CORVANE_FRESH_ROOT_CACHE:-/var/cache/corvane-fresh-root}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "cannot tell this Debian release's code name from /etc/os-release"
mkdir -p "$cache/archives"

if ! command -v mmdebstrap >/dev/null; then
  say "installing mmdebstrap"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
fi

# The release's own suites from this machine's binary entries, as a new
# machine of this release lists them: no backports, no third-party suites, no
# entries set-up derived (zz-*). No mirror is named here.
sources_of_this_machine() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    case "${f##*/}" in zz-*) continue;; esac
    awk -v release="$codename" -v RS= -v ORS='\n\n' '
      {
        n = split($0, lines, "\n"); deb = 0; out = ""; suites = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/ && lines[i] ~ /[ \t]deb([ \t]|$)/) deb = 1
          if (lines[i] ~ /^Suites:/) {
            k = split(substr(lines[i], 8), words, /[ \t]+/)
            for (j = 1; j <= k; j++)
              if (words[j] == release || words[j] == release "-updates" || words[j] == release "-security")
                suites = suites " " words[j]
          }
        }
        if (!deb || suites == "") next
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^Types:/) lines[i] = "Types: deb"
          if (lines[i] ~ /^Suites:/) lines[i] = "Suites:" suites
          out = out (out == "" ? "" : "\n") lines[i]
        }
        print out
      }' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    # One-line entries, converted to the same form.
    awk -v release="$codename" '
      $1 == "deb" {
        i = 2; options = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) options = options " " $(i++); options = options " " $(i++) }
        uri = $(i++); suite = $(i++)
        if (suite != release && suite != release "-updates" && suite != release "-security") next
        components = ""; for (; i <= NF && $i !~ /^#/; i++) components = components " " $i
        printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, components
        if (match(options, /signed-by=[^] ]+/))
          printf "Signed-By: %s\n", substr(options, RSTART + 10, RLENGTH - 10)
        printf "\n"
      }' /etc/apt/sources.list
  fi
}

# What this machine's apt is told about its archives (a proxy, or a snapshot
# whose Release files are past their date) holds for the root's apt as well.
apt_options=()
while IFS= read -r option; do
  apt_options+=("--aptopt=$option")
done < <(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy|ftp::Proxy) ' || true)

# binfmt_misc entries claiming 32-bit x86 programs: the ELF header bytes
# that binfmt_misc matches, as its status files print them.
i386_magic=7f454c4601010100000000000000000002000300
i386_entries() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*; do
    case "${entry##*/}" in register|status) continue;; esac
    grep -qs "^magic $i386_magic\$" "$entry" && echo "$entry"
  done
  return 0
}
remove_i386_registrations() {
  local entry
  for entry in $(i386_entries); do echo -1 > "$entry"; done
}
# Each entry as the line that registers it again (name, magic, mask,
# interpreter, flags), so the host's own comes back after the run.
save_i386_registrations() {
  local entry
  : > "$saved_registrations"
  for entry in $(i386_entries); do
    awk -v name="${entry##*/}" '
      function escaped(hex,   out, i) {
        for (i = 1; i < length(hex); i += 2) out = out "\\x" substr(hex, i, 2)
        return out
      }
      /^interpreter / { interpreter = $2 }
      /^flags: / { flags = $2 }
      /^magic / { magic = escaped($2) }
      /^mask / { mask = escaped($2) }
      END { printf ":%s:M::%s:%s:%s:%s\n", name, magic, mask, interpreter, flags }
    ' "$entry" >> "$saved_registrations"
  done
}
restore_i386_registrations() {
  [ -f "$saved_registrations" ] || return 0
  remove_i386_registrations
  local line
  while IFS= read -r line; do
    printf '%s' "$line" > /proc/sys/fs/binfmt_misc/register ||
      echo "fresh_root.sh: could not register again: $line" >&2
  done < "$saved_registrations"
  rm -f "$saved_registrations"
}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/corvane-fresh-root.XXXXXX")
root="$work/root"
saved_registrations="$work/i386-registrations"
cleanup() {
  restore_i386_registrations
  if [ "$keep" = yes ]; then
    echo "fresh_root.sh: the root stays in $root"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

sources_of_this_machine > "$work/$codename.sources"
[ -s "$work/$codename.sources" ] || die "no apt entry of this machine names $codename"

base="$cache/base-$codename.tar"
if [ ! -f "$base" ] || ! cmp -s "$work/$codename.sources" "$cache/base-$codename.sources" ||
   [ -n "$(find "$base" -mtime +6)" ]; then
  say "making a pristine $codename root (minbase)"
  mmdebstrap --quiet --variant=minbase "${apt_options[@]}" "$codename" "$cache/base-$codename.new.tar" \
    "$work/$codename.sources" </dev/null
  mv "$cache/base-$codename.new.tar" "$base"
  cp "$work/$codename.sources" "$cache/base-$codename.sources"
fi

save_i386_registrations
remove_i386_registrations

say "unpacking the root into $root"
mkdir -p "$root"
tar -xf "$base" -C "$root"
# The network settings a new machine has from its installer.
cp /etc/resolv.conf "$root/etc/resolv.conf"
[ -f "$root/etc/hosts" ] || cp /etc/hosts "$root/etc/hosts"
# A root is not a booted machine: services that packages start (nginx) are
# not started, as in any chroot.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

say "a clean clone of HEAD ($(git -C "$repo" rev-parse --short HEAD)) in the root"
git clone --quiet --no-hardlinks "$repo" "$root/root/corvane"

say "./build.sh test in the root"
status=0
unshare --mount --pid --fork --propagation private /bin/bash -euc '
  root=$1 archives=$2
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/corvane && ./build.sh test"
' fresh-root "$root" "$cache/archives" || status=$?
if [ "$status" = 0 ]; then
  say "the suite passed in a fresh $codename root"
else
  say "the suite failed in a fresh $codename root (status $status)"
fi
exit "$status"
