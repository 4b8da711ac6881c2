#!/usr/bin/env bash
# The deliberate faults of tests/faults/faults.txt, each applied in turn to a
# scratch copy of the repository, its tree rebuilt and the tests that cover
# the code run: a fault that no test notices shows a gap in the tests.
#
#   run_faults.sh [--check] [--baseline] [ID...]
#
#   ID...       only these faults (default: every one, in the file's order)
#   --check     only check that each fault's text occurs exactly once in the
#               working tree; builds and runs nothing
#   --baseline  first run each chosen fault's tests on the unchanged trees, and
#               stop if any fails there (a failing test would pass for a catch)
#
# The scratch copy is ${TMPDIR:-/var/tmp}/corvane-faults: the working tree as
# it is (tracked and untracked files, uncommitted changes included; build/ and
# .cache/ left out, the LZMA SDK linked from .cache), with build trees of its
# own (build/host, build/windows, build/windows-x64) and Wine prefixes of its
# own (a copy of build/wine when there is one). It is kept between runs, so a
# second run rebuilds only what changed; nothing is written to the project's
# own build/. Logs of each fault's build and tests go to its logs/ folder.
#
# Each fault ends as one of:
#   caught        the build passed and the tests failed
#   caught (!)    the same for a fault marked equivalent: the mark is wrong, or
#                 a test fails whatever the code (--baseline tells)
#   missed        the tests passed: no test notices the fault
#   equivalent    the tests passed, and the fault is marked as one that cannot
#                 change behaviour
#   build failed  the faulted tree does not build (the fault needs rewording)
#   stale         the fault's text is not in its file exactly once
#   no tests      the tests regex names no test of the tree, or the filter
#                 leaves a program it runs without a test
#
# Exit status: 1 when a fault was missed; otherwise 2 when a fault could not
# be tried (build failed, stale, no tests); otherwise 0. 3 when the run itself
# could not be made (an unknown id, a tree that does not build unchanged).
#
# Run by hand (./build.sh faults, which installs what the build needs first);
# not part of ./build.sh test or CI.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FAULTS_FILE="$ROOT/tests/faults/faults.txt"
SCRATCH="${TMPDIR:-/var/tmp}/corvane-faults"
LOGS="$SCRATCH/logs"

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }
die() { printf 'run_faults.sh: %s\n' "$*" >&2; exit 3; }

case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8;;
esac
# Nothing here uses the project's own prefix (build.sh exports it).
export WINEPREFIX="$SCRATCH/build/wine"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

check_only=0
baseline=0
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check_only=1;;
    --baseline) baseline=1;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0;;
    -*) die "unknown option $1 (see --help)";;
    *) wanted+=("$1");;
  esac
  shift
done

# --- The faults file: one folder per fault, a file per field ---------------

PARSED=$(mktemp -d)
trap 'rm -rf "$PARSED"' EXIT

# Fields go to files so that no text (tabs, quotes, backslashes, line breaks)
# passes through the shell's word splitting.
perl -e '
  use strict; use warnings;
  my ($file, $out) = @ARGV;
  open(my $in, "<", $file) or die "cannot read $file: $!\n";
  my (@faults, %current, $last_key, $line_of);
  my $finish = sub {
    return unless %current;
    push @faults, {%current, line => $line_of};
    %current = (); $last_key = undef;
  };
  while (my $line = <$in>) {
    chomp $line;
    if ($line =~ /^\s*$/) { $finish->(); next; }
    next if $line =~ /^#/;
    $line_of = $. unless %current;
    if ($line =~ /^\| ?(.*)$/s) {
      die "$file:$.: a continuation line without a field before it\n" unless defined $last_key;
      $current{$last_key} .= "\n" . $1;
      next;
    }
    $line =~ /^([a-z]+): ?(.*)$/s or die "$file:$.: not \"name: value\"\n";
    die "$file:$.: field $1 twice in one fault\n" if exists $current{$1};
    $current{$1} = $2; $last_key = $1;
  }
  $finish->();
  my %known = map { $_ => 1 } qw(id file tree tests filter kind what from to equivalent);
  my %seen;
  for my $f (@faults) {
    my $where = "$file:$f->{line}";
    for my $k (keys %$f) { die "$where: unknown field $k\n" unless $known{$k} || $k eq "line"; }
    for my $k (qw(id file tree tests kind what from to)) {
      die "$where: no $k\n" unless defined $f->{$k} && length $f->{$k};
    }
    die "$where: id \"$f->{id}\" is not lower case, digits and dashes\n"
      unless $f->{id} =~ /^[a-z0-9][a-z0-9-]*$/;
    die "$where: id $f->{id} used twice\n" if $seen{$f->{id}}++;
    die "$where: tree must be host, windows or windows-x64\n"
      unless $f->{tree} =~ /^(host|windows|windows-x64)$/;
    die "$where: from and to are the same\n" if $f->{from} eq $f->{to};
  }
  my $n = 0;
  for my $f (@faults) {
    my $dir = sprintf("%s/%03d", $out, ++$n);
    mkdir $dir or die "$dir: $!\n";
    for my $k (keys %$f) {
      next if $k eq "line";
      open(my $o, ">", "$dir/$k") or die "$dir/$k: $!\n";
      print $o $f->{$k};
      close $o;
    }
  }
' "$FAULTS_FILE" "$PARSED" || die "cannot read $FAULTS_FILE"

field() { cat "$1/$2" 2>/dev/null || true; }

selected=()
if [ ${#wanted[@]} -eq 0 ]; then
  for dir in "$PARSED"/*/; do selected+=("${dir%/}"); done
else
  for id in "${wanted[@]}"; do
    found=""
    for dir in "$PARSED"/*/; do
      if [ "$(field "$dir" id)" = "$id" ]; then found=${dir%/}; break; fi
    done
    [ -n "$found" ] || die "no fault $id in $FAULTS_FILE"
    selected+=("$found")
  done
fi
[ ${#selected[@]} -gt 0 ] || die "$FAULTS_FILE holds no faults"

# Replaces the one occurrence of FROM_FILE's text in FILE with TO_FILE's.
# Exit status 4 (nothing changed) when it does not occur exactly once.
replace_once() {
  perl -e '
    use strict; use warnings;
    my ($file, $from_file, $to_file, $dry) = @ARGV;
    my $slurp = sub { local $/; open(my $h, "<", $_[0]) or die "$_[0]: $!\n"; binmode $h; <$h> };
    my ($text, $from, $to) = map { $slurp->($_) } ($file, $from_file, $to_file);
    my ($count, $at) = (0, -1);
    for (my $i = index($text, $from); $i >= 0; $i = index($text, $from, $i + 1)) {
      $count++; $at = $i;
    }
    if ($count != 1) { print "$count\n"; exit 4; }
    exit 0 if $dry;
    substr($text, $at, length $from) = $to;
    open(my $out, ">", $file) or die "$file: $!\n"; binmode $out;
    print $out $text;
    close $out or die "$file: $!\n";
  ' "$@"
}

if [ "$check_only" = 1 ]; then
  problems=0
  for dir in "${selected[@]}"; do
    id=$(field "$dir" id)
    file=$(field "$dir" file)
    if [ ! -f "$ROOT/$file" ]; then
      printf '%-40s no file %s\n' "$id" "$file"; problems=1; continue
    fi
    if ! count=$(replace_once "$ROOT/$file" "$dir/from" "$dir/to" dry); then
      printf '%-40s stale: the text occurs %s times in %s\n' "$id" "$count" "$file"
      problems=1
    fi
  done
  [ "$problems" = 0 ] && say "${#selected[@]} faults, each text found exactly once"
  exit "$((problems * 2))"
fi

# --- The scratch copy ---------------------------------------------------------

started=$SECONDS
mkdir -p "$SCRATCH" "$LOGS"
exec 9>"$SCRATCH/.lock"
flock -n 9 || die "another run uses $SCRATCH"

[ -f "$ROOT/.cache/lzma-sdk/C/LzmaDec.c" ] ||
  die "no LZMA SDK in $ROOT/.cache (./build.sh setup fetches it; ./build.sh faults runs it)"

say "copying the working tree to $SCRATCH"
# Only files whose bytes differ are written: the others keep their times, so
# the build trees there rebuild only what changed. A file left faulted by an
# interrupted run differs from the working tree's and is put back here.
git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
  perl -0 -e '
    use strict; use warnings;
    use File::Path qw(make_path);
    use File::Basename qw(dirname);
    my ($root, $scratch) = @ARGV;
    my $slurp = sub { local $/; open(my $h, "<", $_[0]) or return undef; binmode $h; <$h> };
    my (%now, $written);
    while (my $path = <STDIN>) {
      chomp $path;
      my $source = "$root/$path";
      next if !-l $source && !-f $source;  # deleted in the working tree
      $now{$path} = 1;
      my $target = "$scratch/$path";
      make_path(dirname($target));
      if (-l $source) {
        my $link = readlink $source;
        next if -l $target && readlink($target) eq $link;
        unlink $target; symlink($link, $target) or die "$target: $!\n";
        $written++;
        next;
      }
      my $bytes = $slurp->($source);
      my $mode = (stat $source)[2] & 07777;
      my $old = -l $target ? undef : $slurp->($target);
      if (!defined $old || $old ne $bytes) {
        unlink $target if -l $target;
        open(my $out, ">", "$target.faults-new") or die "$target: $!\n"; binmode $out;
        print $out $bytes; close $out or die "$target: $!\n";
        rename("$target.faults-new", $target) or die "$target: $!\n";
        $written++;
      }
      chmod $mode, $target if ((stat $target)[2] & 07777) != $mode;
    }
    # Files of an earlier copy that the working tree no longer has.
    my $list = "$scratch/.faults-copied";
    if (open(my $old, "<", $list)) {
      local $/ = "\0";
      while (my $path = <$old>) { chomp $path; unlink "$scratch/$path" unless $now{$path}; }
    }
    open(my $new, ">", $list) or die "$list: $!\n";
    print $new map { "$_\0" } sort keys %now;
    close $new;
    printf "%d files written\n", $written // 0;
  ' "$ROOT" "$SCRATCH"

# The LZMA SDK is only read; the trap-number library is small, and the
# scratch copy's set-up may rebuild it, so it gets a copy of its own.
mkdir -p "$SCRATCH/.cache"
ln -sfn "$ROOT/.cache/lzma-sdk" "$SCRATCH/.cache/lzma-sdk"
if [ -d "$ROOT/.cache/qemu-trap-number" ]; then
  rm -rf "$SCRATCH/.cache/qemu-trap-number"
  cp -a "$ROOT/.cache/qemu-trap-number" "$SCRATCH/.cache/qemu-trap-number"
fi

# --- Build trees ------------------------------------------------------------

needed_trees=(host)
for dir in "${selected[@]}"; do
  tree=$(field "$dir" tree)
  case " ${needed_trees[*]} " in *" $tree "*) ;; *) needed_trees+=("$tree");; esac
done

# The trees whose programs may still hold a restored fault: rebuilt before a
# tree that uses their programs is built (the Windows trees pack and tag with
# the host's tools).
declare -A dirty=()

build_tree() {
  local tree=$1 log=$2
  cmake --build "$SCRATCH/build/$tree" >"$log" 2>&1
}

configure_tree() {
  local tree=$1 log="$LOGS/configure-$1.log"
  local args=()
  [ "$tree" = host ] || args=(-DCORVANE_HOST_TOOLS_DIR="$SCRATCH/build/host/tools")
  if [ ! -f "$SCRATCH/build/$tree/build.ninja" ]; then
    (cd "$SCRATCH" && cmake --preset "$tree" "${args[@]}") >"$log" 2>&1 ||
      { cat "$log" >&2; die "cannot configure the $tree tree (log: $log)"; }
  fi
  say "building the $tree tree"
  build_tree "$tree" "$LOGS/build-$tree.log" ||
    { tail -n 40 "$LOGS/build-$tree.log" >&2; die "the unchanged $tree tree does not build (log: $LOGS/build-$tree.log)"; }
}

for tree in "${needed_trees[@]}"; do configure_tree "$tree"; done

# --- Wine, for the Windows trees --------------------------------------------

declare -A prefix_of=([windows]="$SCRATCH/build/wine" [windows-x64]="$SCRATCH/build/wine-x64")
started_prefixes=()

stop_wine() {
  local prefix
  for prefix in "${started_prefixes[@]}"; do
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  done
}

restore_current() { :; }
trap 'restore_current; stop_wine; rm -rf "$PARSED"' EXIT
# Through the EXIT trap, which puts back a file left faulted.
trap 'exit 130' INT TERM

start_wine_for() {
  local tree=$1 prefix=${prefix_of[$1]}
  case " ${started_prefixes[*]} " in *" $prefix "*) return 0;; esac
  (
    # The run's lock stays with this script, not with Wine's servers.
    exec 9>&-
    CORVANE_CACHE="$SCRATCH/.cache"
    . "$SCRATCH/tests/emulation/qemu_trap_number.sh"
    unset DISPLAY WAYLAND_DISPLAY
    export WINEPREFIX="$prefix"
    if [ ! -f "$prefix/system.reg" ]; then
      rm -rf "$prefix"
      # A prefix holds no path of its own: a copy of the project's serves.
      if [ -f "$ROOT/build/wine/system.reg" ]; then
        say "copying the Wine prefix $ROOT/build/wine for the $tree tree"
        cp -a "$ROOT/build/wine" "$prefix"
      else
        say "creating a Wine prefix for the $tree tree (about 20 s, once)"
        WINEARCH=win64 wineboot -i >/dev/null 2>&1 || true
        wineserver -w
      fi
    fi
    # One server for the whole run; its background services started here,
    # detached from every pipe, so that no test runner waits for them.
    wineserver -p 2>/dev/null || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  )
  started_prefixes+=("$prefix")
}

for tree in "${needed_trees[@]}"; do
  [ "$tree" = host ] || start_wine_for "$tree"
done

# Runs the tests of a fault (or of the unchanged tree) in TREE; the status is
# ctest's.
run_tests() {
  local tree=$1 regex=$2 filter=$3 log=$4
  (
    exec 9>&-
    if [ "$tree" != host ]; then
      CORVANE_CACHE="$SCRATCH/.cache"
      . "$SCRATCH/tests/emulation/qemu_trap_number.sh"
      unset DISPLAY WAYLAND_DISPLAY
      export WINEPREFIX="${prefix_of[$tree]}"
    fi
    if [ -n "$filter" ]; then export GTEST_FILTER="$filter"; else unset GTEST_FILTER; fi
    # From the root, as ./build.sh test runs them; every program's output is
    # kept, which also shows a filter that left one without a test.
    cd "$SCRATCH"
    ctest --test-dir "build/$tree" -R "$regex" -j 2 --verbose
  ) >"$log" 2>&1
}

count_tests() {
  local tree=$1 regex=$2
  local n
  n=$( (cd "$SCRATCH" && ctest --test-dir "build/$tree" -N -R "$regex") 2>/dev/null |
    sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
  echo "${n:-0}"
}

if [ "$baseline" = 1 ]; then
  say "the chosen faults' tests on the unchanged trees"
  declare -A ran=()
  failed=0
  for dir in "${selected[@]}"; do
    tree=$(field "$dir" tree); regex=$(field "$dir" tests); filter=$(field "$dir" filter)
    key="$tree|$regex|$filter"
    [ -z "${ran[$key]:-}" ] || continue
    ran[$key]=1
    log="$LOGS/baseline-${#ran[@]}.log"
    t0=$SECONDS
    if run_tests "$tree" "$regex" "$filter" "$log"; then
      printf '  %-10s %-60s passed (%d s)\n' "$tree" "$regex" "$((SECONDS - t0))"
    else
      printf '  %-10s %-60s FAILED (%d s; log: %s)\n' "$tree" "$regex" "$((SECONDS - t0))" "$log"
      failed=1
    fi
  done
  [ "$failed" = 0 ] || die "tests fail without any fault: a fault run would count them as catches"
fi

# --- The faults ---------------------------------------------------------------

current_file=""
current_backup="$SCRATCH/.faults-original"
restore_current() {
  if [ -n "$current_file" ]; then
    cp "$current_backup" "$current_file"
    current_file=""
  fi
}

results=()
missed=0
untried=0
say "trying ${#selected[@]} fault(s); logs in $LOGS"
for dir in "${selected[@]}"; do
  id=$(field "$dir" id)
  file=$(field "$dir" file)
  tree=$(field "$dir" tree)
  regex=$(field "$dir" tests)
  filter=$(field "$dir" filter)
  equivalent=$(field "$dir" equivalent)
  t0=$SECONDS
  target="$SCRATCH/$file"
  result=""
  build_seconds=""
  rm -f "$LOGS/$id".*.log
  if [ ! -f "$target" ] || ! replace_once "$target" "$dir/from" "$dir/to" dry >/dev/null; then
    result="stale"
  elif [ "$(count_tests "$tree" "$regex")" = 0 ]; then
    result="no tests"
  else
    # The Windows trees build with the host's tools, which must hold no fault.
    if [ "$tree" != host ] && [ -n "${dirty[host]:-}" ]; then
      build_tree host "$LOGS/build-host.log" ||
        die "the host tree does not build after a fault was undone (log: $LOGS/build-host.log)"
      unset 'dirty[host]'
    fi
    cp -p "$target" "$current_backup"
    current_file=$target
    replace_once "$target" "$dir/from" "$dir/to" >/dev/null
    dirty[$tree]=1
    build_started=$SECONDS
    if ! build_tree "$tree" "$LOGS/$id.build.log"; then
      result="build failed"
    else
      build_seconds=$((SECONDS - build_started))
      if ! run_tests "$tree" "$regex" "$filter" "$LOGS/$id.tests.log"; then
        # Marked equivalent but caught: the mark is wrong, or a test is flaky.
        result="caught"
        [ -z "$equivalent" ] || result="caught (!)"
      elif grep -q "Running 0 tests from" "$LOGS/$id.tests.log"; then
        # A filter that matched nothing in a program: that program proved nothing.
        result="no tests"
      elif [ -n "$equivalent" ]; then
        result="equivalent"
      else
        result="missed"
      fi
    fi
    restore_current
  fi
  case "$result" in
    missed) missed=1;;
    "build failed"|stale|"no tests") untried=1;;
  esac
  seconds=$((SECONDS - t0))
  printf '  %-40s %-8s %-13s %4d s%s\n' "$id" "$tree" "$result" "$seconds" \
    "${build_seconds:+ (build $build_seconds s)}"
  results+=("$(printf '%-40s %-44s %-13s %5d' "$id" "$file" "$result" "$seconds")")
done

# A tree left with a restored file rebuilds it in the next run's first build.
say "results (${#selected[@]} faults, $((SECONDS - started)) s in all)"
printf '%-40s %-44s %-13s %5s\n' "id" "file" "result" "s"
printf '%s\n' "${results[@]}"
if [ "$missed" = 1 ]; then
  say "some faults went unnoticed by their tests (missed, above)"
  exit 1
fi
if [ "$untried" = 1 ]; then
  say "some faults could not be tried (stale, build failed or no tests, above): update $FAULTS_FILE"
  exit 2
fi
exit 0
