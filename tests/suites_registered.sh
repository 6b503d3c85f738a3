#!/usr/bin/env bash
# Fails when the test binary holds a suite that has no ctest entry of its own.
#   suites_registered.sh <test binary> <registered suite>...
set -euo pipefail
bin=$1; shift
declare -A known=()
for s in "$@"; do known[$s]=1; done
missing=()
while IFS= read -r line; do
  [[ $line =~ ^[A-Za-z0-9_/]+\. ]] || continue   # cases are indented; gtest_main prints a banner
  suite=${line%%.*}          # "Suite." or "Prefix/Suite." (value-parameterised)
  suite=${suite#*/}
  suite=${suite%%/*}
  [[ -n ${known[$suite]:-} ]] || missing+=("$suite")
done < <("$bin" --gtest_list_tests)
if ((${#missing[@]})); then
  echo "suites with no ctest entry (is their TEST line split?): ${missing[*]}" >&2
  exit 1
fi
