#!/usr/bin/env bash
# Formats the project's C++ files with clang-format and the root .clang-format.
#   bash scripts/format.sh          formats every file in place
#   bash scripts/format.sh --check  lists the files that are not formatted and
#                                   fails when there is any; changes nothing
# The files: every *.cpp and *.h that git tracks or would track (untracked
# files that .gitignore does not exclude count too).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
existing=()
for f in "${files[@]}"; do [[ -f "$f" ]] && existing+=("$f"); done

if [[ $check -eq 0 ]]; then
  printf '%s\0' "${existing[@]}" | xargs -0 -n 50 clang-format -i --style=file
  exit 0
fi

bad=()
for f in "${existing[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "format: ${#bad[@]} file(s) are not formatted (run bash scripts/format.sh):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
