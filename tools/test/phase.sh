#!/bin/sh
# Runs one phase of `make test` and notes how long it took.
#   phase.sh LOG NAME COMMAND [ARGS...]
# Appends "NAME<TAB>seconds" to LOG; when the phase fails, prints the phases so far.
log="$1" name="$2"
shift 2
start=$(date +%s)
"$@"
rc=$?
printf '%s\t%s\n' "$name" "$(( $(date +%s) - start ))" >> "$log"
if [ "$rc" -ne 0 ]; then
  "$(dirname "$0")/phase-summary.sh" "$log"
fi
exit "$rc"
