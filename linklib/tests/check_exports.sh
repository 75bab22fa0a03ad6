#!/usr/bin/env bash
# Checks that an export list holds exactly the functions that kvsh_user.h declares: every
# declared function is there, and nothing else of ours (no C++ symbols) is visible.
# Usage: check_exports.sh EXPORTS HEADER, where EXPORTS is
#   libKVSH_User.so   the built Linux library (its dynamic symbols, read with nm),
#   KVSH_User.dll     the built Windows library (its export table, read with objdump -p;
#                     OBJDUMP names the tool, default x86_64-w64-mingw32-objdump),
#   KVSH_User.def     the export list that the Windows build links with.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -v '^#' "$header" | tr '\n' ' ' | grep -oP 'KVS_API[^;{(]*?\b\K\w+(?=\s*\()' | sort -u)
case "$lib" in
  *.def)
    exported=$(awk '/^EXPORTS/ {on = 1; next} on && NF && $1 !~ /^;/ {print $1}' "$lib" | sort -u) ;;
  *.dll)
    exported=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$lib" |
      awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0}
           on {print $NF}' | sort -u) ;;
  *)
    exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWiVuDB]$/ {print $3}' |
      grep -vE '^(_init|_fini|__.*)$' | sort -u) ;;
esac
[ -n "$exported" ] || { echo "no exports found in $lib"; exit 1; }
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || { echo "declared but not exported by $lib:"; echo "$missing"; }
[ -z "$extra" ] || { echo "exported by $lib but not declared:"; echo "$extra"; }
[ -z "$missing" ] && [ -z "$extra" ] || exit 1
echo "exports of $(basename "$lib") match the header: $(echo "$declared" | wc -l) functions"
