#!/usr/bin/env bash
# The test console on a data server of its own, in one command:
#
#   bash scripts/console.sh
#
# Installs what is missing (scripts/setup.sh), builds the data server and the
# console, starts the server on its demo database in its own data folder
# (data/console, or $QUILL_CONSOLE_DATA; the first start creates the account,
# the database and the console's System.ini there), opens the console in that
# folder, and stops the server when the console is closed. Needs a display
# (DISPLAY, WAYLAND_DISPLAY or a Qt platform in QT_QPA_PLATFORM). Ctrl-C in
# this terminal closes the console and stops the server. QUILL_JOBS: the
# number of build jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "console: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set): the console window cannot open." >&2
  echo "console: run it on a desktop, or under a virtual X server: xvfb-run -a bash scripts/console.sh" >&2
  exit 2
fi

jobs=${QUILL_JOBS:-$(nproc)}
if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "console: QUILL_JOBS must be a whole number of build jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi

bash "$root/scripts/setup.sh"

build=${QUILL_CONSOLE_BUILD:-$root/build/console}
echo "console: configuring in $build"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_TESTS=OFF \
       -DQUILL_BENCHMARKS=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "console: configuring failed; its output is above (also in $build/configure.log)" >&2
  exit 1
fi
echo "console: building the data server and the console with $jobs jobs (the first build takes a minute or two)"
if ! cmake --build "$build" -j"$jobs" --target quill_server quillclient_test; then
  echo "console: the build failed; the compiler's messages are above" >&2
  exit 1
fi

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
    if [[ "$port" != 0 ]] && grep -q "cannot listen on" "$log"; then
      echo "console: port $port is the one that $data/System.ini names (QuillServer=), and another program holds it" >&2
      echo "console: (a console still open?). Close that program, or put a free port into the QuillServer line of" >&2
      echo "console: $data/System.ini, or start afresh in another folder: QUILL_CONSOLE_DATA=<folder> bash scripts/console.sh" >&2
    fi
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
