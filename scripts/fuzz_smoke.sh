#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a short time on
# its seeds, so that a target that no longer builds, crashes or hangs fails CI.
#   bash scripts/fuzz_smoke.sh [SECONDS]   (default 10 seconds a target; QUILL_JOBS jobs)
# Seeds: the checked-in corpora (fuzz/*/corpus) and the ones the seed writers
# produce; a target without seeds starts from nothing. New inputs and crash
# reproducers go under build/fuzz/, never into the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
dir=build/fuzz
# QUILL_JOBS: build and test jobs (default: all cores).
jobs=${QUILL_JOBS:-$(nproc)}
if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: QUILL_JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
# The tree and its options: the "fuzz" preset of CMakePresets.json (build/fuzz).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

seeds=$dir/seeds
rm -rf "$seeds" "$dir/runs"
mkdir -p "$seeds" "$dir/runs"
"$dir/fuzz/datawindow/datawindow_fuzz_seeds" "$seeds/datawindow" >/dev/null
"$dir/fuzz/server/server_request_fuzz_seeds" "$seeds/request" >/dev/null

# target binary | seed folders (space-separated, may be empty) | extra flags
targets=(
  "fuzz/compression/n_zlib_uncompress_fuzz||"
  "fuzz/compression/n_zlib_zip_read_fuzz|fuzz/compression/corpus|-dict=fuzz/compression/zip.dict"
  "fuzz/datawindow/fuzz_datawindow_syntax|$seeds/datawindow/syntax|"
  "fuzz/datawindow/fuzz_datawindow_fullstate|$seeds/datawindow/fullstate|"
  "fuzz/datawindow/fuzz_datawindow_changes|$seeds/datawindow/changes|"
  "fuzz/datawindow/fuzz_datawindow_saved||"
  "fuzz/server/server_request_fuzz|$seeds/request|"
  "fuzz/server/server_batch_fuzz||"
  "fuzz/server/server_pg_scan_fuzz|fuzz/server/corpus/pg_scan|"
  "fuzz/server/server_proc_call_fuzz|fuzz/server/corpus/proc_call|"
  "fuzz/server_painter/fuzz_server_painter|fuzz/server_painter/corpus|-dict=fuzz/server_painter/painter.dict"
  "fuzz/wire/wire_decode_request_fuzz|$seeds/request|"
  "fuzz/wire/wire_decode_response_fuzz||"
)

run_one() {
  local spec=$1 seconds=$2 dir=$3
  IFS='|' read -r bin corpus flags <<<"$spec"
  local name; name=$(basename "$bin")
  local work=$dir/runs/$name
  mkdir -p "$work/corpus"
  # shellcheck disable=SC2086
  if "$dir/$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/" $flags "$work/corpus" $corpus >"$work/log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'Done [0-9]* runs' "$work/log" | tail -1))"
  else
    echo "fuzz: $name FAILED; its log:" >&2
    tail -40 "$work/log" >&2
    return 1
  fi
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$dir"

# Every target that the build makes must be in the list above.
built=$(cd "$dir" && find fuzz -type f -executable -name '*fuzz*' ! -name '*seeds*' | sort)
listed=$(printf '%s\n' "${targets[@]}" | cut -d'|' -f1 | sort)
if [[ "$built" != "$listed" ]]; then
  echo "fuzz: the targets built and the targets run differ:" >&2
  diff <(echo "$built") <(echo "$listed") >&2 || true
  exit 1
fi
