# The checks of a shell test, sourced by it: `check WHAT COMMAND...` counts
# COMMAND's success as a check that holds and says which failed;
# `checks_end` prints the counts and fails when any check did.
passed=0 failed=0
check() {  # description, then a command that succeeds when the check holds
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
checks_end() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
