#!/usr/bin/env bash
# The .so as it is built: libvantu.so.<version>, with the SONAME
# libvantu.so.<major> that programs linked to it record.
#   check_soname.sh <library> <objdump> <major.minor.patch>
set -euo pipefail
library=$1 objdump=$2 version=$3
name=$(basename "$library")
[ "$name" = "libvantu.so.$version" ] || { echo "FAIL: $name is not libvantu.so.$version" >&2; exit 1; }
soname=$("$objdump" -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libvantu.so.${version%%.*}" ] || { echo "FAIL: SONAME is '$soname', not libvantu.so.${version%%.*}" >&2; exit 1; }
echo "ok: $name, SONAME $soname"
