# Shared by the shell tests: a scratch directory, removed at exit, and a
# count of failed checks, each named as it fails. A test sources this
# file, runs its checks and ends with `finish NAME`.
failures=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# finish NAME: the test's last line and its exit status.
finish() {
  echo "$1: $failures failed"
  [ "$failures" -eq 0 ]
}

# stop NAME WHAT: fails WHAT, a step that the checks left depend on, and
# ends the test there, so that its one cause is all that it reports.
stop() {
  fail "$2"
  finish "$1"
  exit 1
}
