#!/usr/bin/env bash
# The shape of the frame benchmark's tables, from a --smoke run: every table
# there, each with the columns it promises, every row as many fields as its
# header, min <= median <= max, and "faults" a count or n/a. The figures
# themselves are never checked.
#   bench/check_tables.sh <vantu_bench> [arguments...]
set -euo pipefail
[ $# -ge 1 ] || { echo "check_tables: no benchmark to run" >&2; exit 2; }
output=$("$@" --smoke 2>&1 | tr -d '\r') || { printf '%s\n' "$output"; echo "check_tables: the run failed" >&2; exit 1; }

status=0
for title in "Conversions," "Frame steps," "From memory," "Non-temporal stores or not:" "Placement:" "Worker:"; do
  grep -q "^$title" <<<"$output" || { echo "check_tables: no table \"$title\"" >&2; status=1; }
done
grep -q '^Page faults: ' <<<"$output" || { echo "check_tables: no line on page faults" >&2; status=1; }

# Each table: a title, a header from "image data figure min_us median_us
# max_us", the anchors' ratio columns, "faults frames", then its rows, up to a
# blank line.
awk '
  function fail(message) { print "check_tables: " message ": " $0 > "/dev/stderr"; bad = 1 }
  /^image / {
    if ($2 != "data" || $3 != "figure" || $4 != "min_us" || $5 != "median_us" || $6 != "max_us") fail("header")
    fields = NF; faults = 0
    for (i = 7; i <= NF; i++) if ($i == "faults") faults = i
    if (!faults || $(faults + 1) != "frames") fail("no faults and frames columns")
    for (i = 7; i < faults; i++) if ($i !~ /^x_/) fail("a column between max_us and faults that is no ratio")
    tables++; rows[tables] = 0; inside = 1; next
  }
  inside && NF == 0 { inside = 0; next }
  inside {
    if (NF != fields) { fail("a row of " NF " fields under a header of " fields); next }
    if ($1 !~ /^[0-9]+x[0-9]+\/(packed|padded)$/) fail("image")
    if ($2 !~ /^(cache|memory|mixed|fresh-pages)$/) fail("data")
    if ($4 + 0 > $5 + 0 || $5 + 0 > $6 + 0) fail("min, median and max out of order")
    for (i = 7; i < faults; i++) if ($i !~ /^([0-9.]+x|-)$/) fail("ratio")
    if ($faults !~ /^([0-9.]+|n\/a|-)$/) fail("faults")
    rows[tables]++
  }
  END {
    if (tables < 6) { print "check_tables: " tables " tables, not 6" > "/dev/stderr"; bad = 1 }
    for (t = 1; t <= tables; t++) if (!rows[t]) { print "check_tables: table " t " has no rows" > "/dev/stderr"; bad = 1 }
    exit bad
  }' <<<"$output" || status=1

[ "$status" = 0 ] || printf '%s\n' "$output" >&2
exit "$status"
