#!/bin/sh
# The compiler and linker launcher of a target that is only checked (QUARN_GUI_TESTS_COMPILE_ONLY):
#   compile-only.sh compile [launcher] compiler args... : the compiler's checks of the file, its
#     dependency record included (-fsyntax-only), and an empty object file for the build tool;
#   compile-only.sh link linker args... : an empty output, no link.
mode=$1
shift
# An empty launcher (none configured) leaves an empty argument before the compiler.
if [ -z "$1" ]; then
  shift
fi
out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then
    out=$arg
  fi
  prev=$arg
done
if [ -z "$out" ]; then
  echo "compile-only.sh: no -o in the command" >&2
  exit 2
fi
if [ "$mode" = compile ]; then
  "$@" -fsyntax-only || exit
fi
: >"$out"
