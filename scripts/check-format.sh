#!/usr/bin/env bash
# Checks that C++ files are laid out as the tree's .clang-format says (clang-format 14, Debian
# 12's clang-format-14):
#
#   scripts/check-format.sh            every C++ file of the tree (those git tracks in a checkout)
#   scripts/check-format.sh FILE...    those files
#
# Names each file that clang-format would change, with what it would change there, and fails.
# To lay a change out: clang-format-14 -i FILE...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
files=()
if (($#)); then
  files=("$@")
elif git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git -C "$top" ls-files -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx' '*.ipp' |
    sed "s|^|$top/|")
else
  mapfile -t files < <(find "$top" \( -name 'build*' -o -name '.*' \) -prune -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
    -o -name '*.ipp' \) -print)
fi
((${#files[@]})) || { echo "check-format: no C++ file found" >&2; exit 2; }
# --dry-run --Werror names every place it would change; the files are checked a few at a time.
if printf '%s\0' "${files[@]}" |
    xargs -0 -n 32 -P "$(nproc)" "$format" --style="file:$top/.clang-format" --dry-run --Werror \
      --ferror-limit=3; then
  echo "check-format: ${#files[@]} files laid out as .clang-format says"
else
  echo "check-format: the files named above are not laid out as .clang-format says;" \
    "lay them out with $format -i FILE..." >&2
  exit 1
fi
