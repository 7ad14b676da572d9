#!/usr/bin/env bash
# Each case: the environment, the script, the exit status and a text that its
# error output must hold. Every case stops before the script installs or
# builds anything.
# The scripts run from a copy of scripts/ alone, so that one whose check is
# gone fails at once instead of building the project.
set -uo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -r "$1/scripts" "$root/"
failures=0

expect() {
  local status=$1 text=$2 script=$3; shift 3
  local err rc
  err=$(cd "$root" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUILL_JOBS "$@" bash "$script" 2>&1 >/dev/null)
  rc=$?
  if [[ $rc -ne $status || "$err" != *"$text"* ]]; then
    echo "FAIL: $* bash $script: status $rc (expected $status), output: $err"
    failures=$((failures + 1))
  else
    echo "ok: $* bash $script: $status"
  fi
}

# No display of any kind: the console says so.
expect 2 "no display" scripts/console.sh
# QT_QPA_PLATFORM counts as a display: the check after it (the job count) is reached.
expect 2 "QUILL_JOBS must be" scripts/console.sh QT_QPA_PLATFORM=offscreen QUILL_JOBS=many
expect 2 "QUILL_JOBS must be" scripts/console.sh DISPLAY=:99 QUILL_JOBS=0
expect 2 "QUILL_JOBS must be" scripts/test.sh QUILL_JOBS=0
expect 2 "QUILL_JOBS must be" scripts/test.sh QUILL_JOBS=-3
expect 2 "QUILL_JOBS must be" scripts/fuzz_smoke.sh QUILL_JOBS=4x

exit $((failures > 0))
