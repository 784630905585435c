#!/usr/bin/env bash
# The settings that name a real test server are refused, with a message, before any test runs when
# they cannot be used: a password file others may read, a missing variable, a server without a port.
# Usage: real_server_settings_test.sh PATH_TO_A_TEST_PROGRAM_THAT_USES_THE_HARNESS
set -uo pipefail
program="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password="throwaway-$RANDOM$RANDOM"
printf '%s\n' "$password" > "$work/password"
failures=0

# expect EXIT_CODE TEXT ENV...: runs the program with the environment and checks its exit code, that
# its output holds the text and that it never shows the password.
expect() {
  local code="$1" text="$2"
  shift 2
  local err
  err=$(env -u VELM_TEST_SERVER -u VELM_TEST_USER -u VELM_TEST_PASSWORD_FILE "$@" "$program" 2>&1 >/dev/null)
  local got=$?
  if [ "$got" -ne "$code" ] || [[ "$err" != *"$text"* ]] || [[ "$err" == *"$password"* ]]; then
    echo "FAIL with $*: exit code $got (expected $code), output:"
    echo "$err" | head -5
    failures=$((failures + 1))
  fi
}

chmod 644 "$work/password"
expect 2 "must be owned by you and readable only by you" \
  VELM_TEST_SERVER=127.0.0.1,1 VELM_TEST_USER=u VELM_TEST_PASSWORD_FILE="$work/password"
chmod 640 "$work/password"
expect 2 "readable only by you" \
  VELM_TEST_SERVER=127.0.0.1,1 VELM_TEST_USER=u VELM_TEST_PASSWORD_FILE="$work/password"
chmod 600 "$work/password"
expect 2 "set all three or none" VELM_TEST_SERVER=127.0.0.1,1 VELM_TEST_PASSWORD_FILE="$work/password"
expect 2 "must be HOST,PORT" VELM_TEST_SERVER=127.0.0.1,x VELM_TEST_USER=u VELM_TEST_PASSWORD_FILE="$work/password"
expect 2 "cannot open VELM_TEST_PASSWORD_FILE" \
  VELM_TEST_SERVER=127.0.0.1,1 VELM_TEST_USER=u VELM_TEST_PASSWORD_FILE="$work/nosuch"
exit $((failures > 0))
