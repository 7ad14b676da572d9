#!/usr/bin/env bash
# Clang's -Wthread-safety refuses each locking mistake of
# thread_annotations_cases.cpp with its own diagnostic and accepts the right
# uses. Usage: thread_annotations_test.sh CLANGXX CASES_CPP SERVER_INCLUDE_DIR
set -u
cxx=$1 cases=$2 include=$3
command -v "$cxx" >/dev/null || { echo "FAIL: no clang++ ($cxx); scripts/setup.sh installs it"; exit 1; }
failed=0
# case, then the diagnostic it must give (empty: it must compile).
while IFS='|' read -r name expected; do
  out=$("$cxx" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$include" "-DCASE_$name" "$cases" 2>&1)
  rc=$?
  if [ -z "$expected" ]; then
    if [ $rc -ne 0 ]; then echo "FAIL $name: refused:"; echo "$out"; failed=1; else echo "ok $name"; fi
  elif [ $rc -eq 0 ]; then
    echo "FAIL $name: accepted, expected: $expected"; failed=1
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL $name: expected: $expected, got:"; echo "$out"; failed=1
  else
    echo "ok $name"
  fi
done <<'CASES'
fine|
write_unlocked|writing variable 'n_' requires holding mutex 'mu_' exclusively
read_unlocked|reading variable 'n_' requires holding mutex 'mu_'
call_unlocked|calling function 'add_held' requires holding mutex 'mu_' exclusively
wait_unlocked|calling function 'wait' requires holding mutex 'mu_' exclusively
write_after_unlock|writing variable 'n_' requires holding mutex 'mu_' exclusively
lock_twice|acquiring mutex 'mu_' that is already held
CASES
exit $failed
