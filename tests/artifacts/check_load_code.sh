#!/usr/bin/env bash
# Checks what runs when the shipped DLL is loaded: its static constructors
# (the __CTOR_LIST__ the C runtime's start-up runs) and its TLS callbacks
# (the list between __xl_a and __xl_z) must be exactly the ones vantu.h names
# under "Loading and unloading", all of the statically linked runtimes; a new
# one, from our code or from a changed runtime, fails the check until the
# header says what it does.
#   check_load_code.sh <objdump> <nm> <dll> <pointer size> <constructors> <callbacks>
# The two lists are blank-separated names without leading underscores.
set -euo pipefail
objdump=$1 nm=$2 dll=$3 size=$4 want_ctors=$5 want_callbacks=$6

symbols=$("$nm" "$dll")
address_of() { awk -v n="$1" '$3 == n || $3 == "_" n {print $1; exit}' <<<"$symbols"; }
# The name of the function at a hex address (without leading underscores or
# an @N suffix); a function known only by its section is named after it.
name_at() {
  awk -v a="$1" 'tolower($1) ~ "^0*" a "$" {print $3}' <<<"$symbols" |
    sed -e 's/^\.text\.startup\.//' -e 's/^_*//' -e 's/@[0-9]*$//' | grep -v '^\.' | sort -u | head -n 1
}
# The pointer-sized little-endian words from address $1 to $2 (hex).
words() {
  "$objdump" -s --start-address=0x$1 --stop-address=0x$2 "$dll" | awk 'NR > 4 {for (i = 2; i <= 5; i++) if (length($i) == 8 && $i ~ /^[0-9a-f]+$/) printf "%s", $i}' |
    fold -w $((size * 2)) | while read -r word; do
      le=""; for ((i = ${#word} - 2; i >= 0; i -= 2)); do le+=${word:i:2}; done
      echo "$le" | sed 's/^0*//'
    done
}
listed() { # the names of the non-null, non-sentinel entries
  for word in "$@"; do
    [ -z "$word" ] && continue
    [[ "$word" =~ ^f+$ ]] && continue
    name_at "$word"
  done | sort | tr '\n' ' ' | sed 's/ $//'
}

ctor=$(address_of __CTOR_LIST__)
xl_a=$(address_of __xl_a)
xl_z=$(address_of __xl_z)
[ -n "$ctor" ] && [ -n "$xl_a" ] && [ -n "$xl_z" ] || { echo "FAIL: no constructor or TLS callback list found" >&2; exit 1; }
# The constructor list: a -1 sentinel, the entries, then 0.
ctors=()
while read -r word; do
  [ -z "$word" ] && break
  ctors+=("$word")
done < <(words "$ctor" "$(printf '%x' $((0x$ctor + 32 * size)))" | tail -n +2)
callbacks=($(words "$xl_a" "$(printf '%x' $((0x$xl_z + size)))"))

got_ctors=$(listed "${ctors[@]}")
got_callbacks=$(listed "${callbacks[@]}")
want_ctors=$(tr ' ' '\n' <<<"$want_ctors" | sort | tr '\n' ' ' | sed 's/ $//')
want_callbacks=$(tr ' ' '\n' <<<"$want_callbacks" | sort | tr '\n' ' ' | sed 's/ $//')
failed=0
if [ "$got_ctors" != "$want_ctors" ]; then
  echo "FAIL: constructors run at load: '$got_ctors', expected '$want_ctors'" >&2; failed=1
fi
if [ "$got_callbacks" != "$want_callbacks" ]; then
  echo "FAIL: TLS callbacks: '$got_callbacks', expected '$want_callbacks'" >&2; failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "ok: constructors: $got_ctors; TLS callbacks: $got_callbacks"
