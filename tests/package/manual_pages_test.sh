#!/usr/bin/env bash
# For each pair BINARY PAGE: the options that BINARY --help shows and the options the manual page
# names are the same ones, so that neither leaves out an option the other has.
# Usage: manual_pages_test.sh BINARY PAGE [BINARY PAGE]...
set -euo pipefail

# The long options (--name), and the help requests -h, -? and /?, each once, in order.
options() {
  grep -oE '(^|[^A-Za-z0-9/-])(--[a-z][a-z0-9-]*|-h|-\?|/\?)' | sed -E 's|^[^-/]||' | sort -u
}

status=0
while [ "$#" -ge 2 ]; do
  binary="$1" page="$2"
  shift 2
  help="$("$binary" --help | options)"
  # The page writes each hyphen as \-.
  manual="$(sed 's/\\-/-/g' "$page" | options)"
  [ -n "$help" ] || { echo "FAILED: $binary --help shows no options"; status=1; continue; }
  if [ "$help" != "$manual" ]; then
    echo "FAILED: $binary --help and $page name different options:"
    diff <(echo "$help") <(echo "$manual") | sed -n 's/^< /  only in --help: /p; s/^> /  only in the page: /p' || true
    status=1
  else
    echo "$page: the same $(echo "$help" | wc -l) options as $(basename "$binary") --help"
  fi
done
exit "$status"
