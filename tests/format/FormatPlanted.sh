#!/usr/bin/env bash
# The format check against plants: a file of the tree laid out as it is passes; the same file
# with a line laid out otherwise fails the check, which names it; a file outside the tree is
# judged by the tree's .clang-format all the same.
set -uo pipefail
top=${1:?usage: FormatPlanted.sh <source-dir> <work-dir>}
work=${2:?usage: FormatPlanted.sh <source-dir> <work-dir>}
rm -rf "$work" && mkdir -p "$work" || exit 1
check=$top/scripts/check-format.sh
fail() { echo "format_planted: $*" >&2; exit 1; }

cp "$top/platform/base/Text.h" "$work/Kept.h"
"$check" "$work/Kept.h" >/dev/null 2>&1 || fail "a file laid out as the tree's was refused"

# Plants, each in a copy of its own: spaces the layout removes, a brace moved, a long line.
sed '0,/^namespace /s//namespace  /' "$top/platform/base/Text.h" > "$work/Spaces.h"
printf 'int Answer()\n{ return 42; }\n' > "$work/Brace.cpp"
printf 'int Sum(int a, int b) { return a +     b; }\n' > "$work/Inner.cpp"
for plant in Spaces.h Brace.cpp Inner.cpp; do
  out=$("$check" "$work/$plant" 2>&1) && fail "$plant passed the check"
  grep -q "$work/$plant" <<<"$out" || fail "$plant was refused without being named: $out"
done
echo "format_planted: every plant refused and named"
