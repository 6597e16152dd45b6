#!/usr/bin/env bash
# Builds the program and starts it. Unless the settings name another service,
# the local service runs beside it (on the address in config/solvari.json),
# so a new user can create an account and dictate at once; its accounts and
# recordings stay in the user's data folder from one start to the next.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The program, its build and its accounts belong to the desktop user: run as
# root (through sudo, or in another user's clone) it would leave root's files
# where that user builds next and run the engine without its sandbox. Setup
# asks sudo for the Debian packages alone.
if [ "$(id -u)" -eq 0 ] && { [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] || [ "$(stat -c %u .)" -ne 0 ]; }; then
  echo "run: run it as the desktop user, without sudo: bash scripts/run.sh (it asks sudo for the Debian packages itself)" >&2
  exit 1
fi
bash scripts/setup.sh
source scripts/lib/toolchain.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target solvari solvari_recognizer

server_url="$(node -p "require('./config/solvari.json').SERVER_URL")"
standin_pid=""
case "$server_url" in
  http://127.0.0.1:*|http://localhost:*)
    port="${server_url##*:}"; port="${port%%/*}"
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      node tools/standin/server.mjs --port "$port" &
      standin_pid=$!
      trap '[ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null' EXIT
      # A service that refuses to start (its data unreadable, say) has said
      # why on standard error; the program would only fail to reach it.
      until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        if ! kill -0 "$standin_pid" 2>/dev/null; then
          standin_pid=""
          echo "run: the local service did not start" >&2
          exit 1
        fi
        sleep 0.1
      done
    fi
    ;;
esac

"$root/build/default/bin/solvari" "$@"
