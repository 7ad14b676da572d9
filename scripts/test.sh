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
build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQUILL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900
}

step "format check" bash scripts/format.sh --check
step "normal build" build_and_test build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "sanitizer build (ASan + UBSan)" build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON \
  -DQUILL_BENCHMARKS=OFF
step "fuzz smoke" bash scripts/fuzz_smoke.sh 10
