#!/usr/bin/env bash
# quarn-readersim --help ends with 0 and lists every option, and the README documents each of
# them; a wrong option is refused with a pointer to --help.
#   readersim-help.sh QUARN_READERSIM README
set -uo pipefail
sim=$1
readme=$2
status=0
if ! out=$("$sim" --help); then
  echo "quarn-readersim --help did not end with 0"
  status=1
fi
for option in --reader --bootloader --logon --firmware --filesystem --users --events --link --com --speed --pace --help; do
  grep -q -- "$option " <<<"$out" || { echo "--help does not list $option"; status=1; }
  grep -q -- "\`$option" "$readme" || { echo "the README does not document $option"; status=1; }
done
err=$("$sim" --frobnicate 1 2>&1 >/dev/null)
code=$?
[[ $code == 2 ]] || { echo "a wrong option ended with $code, not 2"; status=1; }
grep -q -- "--help" <<<"$err" || { echo "a wrong option's message does not point at --help: $err"; status=1; }
exit $status
