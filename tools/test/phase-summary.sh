#!/bin/sh
# Prints the phases a `make test` noted (tools/test/phase.sh) and their total.
#   phase-summary.sh LOG
awk -F '\t' '
  { printf "  %-28s %4d:%02d\n", $1, $2 / 60, $2 % 60; total += $2 }
  END { printf "  %-28s %4d:%02d\n", "total", total / 60, total % 60 }
' "$1" | { echo "make test, by phase (min:s):"; cat; }
