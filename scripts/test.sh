#!/usr/bin/env bash
# Installs what is missing, checks the format, then builds and tests twice (a
# normal optimised build and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer), warnings as errors, and builds every fuzz target
# with clang and runs each briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
# QUILL_JOBS: build and test jobs (default: all cores).
jobs=${QUILL_JOBS:-$(nproc)}
if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "test: QUILL_JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
bash scripts/setup.sh

step() {
  local name=$1; shift
  local start=$SECONDS
  echo "== $name =="
  "$@"
  echo "== $name: $((SECONDS - start)) s =="
}
# The trees and their options are the presets of CMakePresets.json.
build_and_test() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
}

step "format check" bash scripts/format.sh --check
step "normal build" build_and_test release
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "sanitizer build (ASan + UBSan)" build_and_test asan
step "fuzz smoke" bash scripts/fuzz_smoke.sh 10
