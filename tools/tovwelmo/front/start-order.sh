#!/usr/bin/env bash
# Writes start-order.txt beside it: the functions `tovwelmo` runs for status, status --line, hook
# and --version, in the order first met, for the link to lay out together. Run it after changing
# what those run, with a fresh status file in place (the application running).
#
#   tools/tovwelmo/front/start-order.sh BUILT_TOVWELMO
set -euo pipefail
program=${1:?usage: start-order.sh BUILT_TOVWELMO}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"hook_event_name":"UserPromptSubmit","session_id":"order","prompt":"order"}' >"$work/event"
n=0
for words in "status" "status --line" "hook" "--version"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$n" "$program" $words \
        <"$work/event" >/dev/null 2>&1
done
# A function is named once in a profile, as called or as run, the first time it appears.
cat "$work"/[0-9]* | sed -nE "s/^c?fn=\([0-9]+\) (.*)/\1/p" | sed -E "s/'[0-9]+$//" |
    grep -vx -e '(below main)' -e '0x[0-9a-f]*' >"$work/ran"
# What valgrind stands in for: the C library's choosers, which all run at every start, and the
# string and memory functions they choose on a current processor.
nm "$program" | awk '$2 ~ /^[tTi]$/ {print $3}' |
    grep -E '_ifunc$|^__(mem|str|wcs|wmem|raw|stp)[a-z]*_(evex|avx2)[a-z_]*$' | grep -v '_rtm$' |
    sort >>"$work/ran"
awk '!seen[$0]++' "$work/ran" >"$here/start-order.txt"
