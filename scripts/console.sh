#!/usr/bin/env bash
# The test console on a data server of its own, in one command:
#
#   bash scripts/console.sh
#
# Installs what is missing (scripts/setup.sh), builds the data server and the
# console, starts the server on its demo database in its own data folder
# (data/console, or $QUILL_CONSOLE_DATA; the first start creates the account,
# the database and the console's System.ini there), opens the console in that
# folder, and stops the server when the console is closed. Needs a display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "console: no display (DISPLAY and WAYLAND_DISPLAY are not set): the console window cannot open." >&2
  echo "console: run it on a desktop, or under a virtual X server: xvfb-run -a bash scripts/console.sh" >&2
  exit 2
fi

bash "$root/scripts/setup.sh"

build=${QUILL_CONSOLE_BUILD:-$root/build/console}
echo "console: building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_TESTS=OFF -DQUILL_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${QUILL_JOBS:-$(nproc)}" --target quill_server quillclient_test >/dev/null

data=${QUILL_CONSOLE_DATA:-$root/data/console}
mkdir -p "$data"
# A later start listens where the console's System.ini says the server is.
port=0
if [[ -f "$data/System.ini" ]]; then
  port=$(sed -n 's/^QuillServer=.*:\([0-9][0-9]*\)[[:space:]]*$/\1/p' "$data/System.ini" | head -n 1)
  port=${port:-0}
fi

log="$data/server.log"
"$build/server/quill_server" --data "$data" --listen 127.0.0.1 --port "$port" >"$log" 2>&1 &
server=$!
stop_server() {
  if kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    echo "console: data server stopped"
  fi
}
trap stop_server EXIT

for _ in $(seq 1 100); do
  grep -q "listening on" "$log" 2>/dev/null && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "console: the data server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "listening on" "$log"; then
  echo "console: the data server did not answer in 10 seconds:" >&2
  cat "$log" >&2
  exit 1
fi
sed 's/^/server: /' "$log"

echo "console: opening the console in $data"
status=0
(cd "$data" && "$build/console/quillclient_test") || status=$?
echo "console: the console closed (exit status $status)"
exit "$status"
