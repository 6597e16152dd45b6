#!/usr/bin/env bash
# Builds the program and starts it. Unless the settings name another service,
# the local stand-in service runs beside it (on the address in
# config/solvari.json), so a new user can create an account and dictate at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target solvari

server_url="$(node -p "require('./config/solvari.json').SERVER_URL")"
standin_pid=""
case "$server_url" in
  http://127.0.0.1:*|http://localhost:*)
    port="${server_url##*:}"; port="${port%%/*}"
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      node tools/standin/server.mjs --port "$port" &
      standin_pid=$!
      trap '[ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null' EXIT
    fi
    ;;
esac

"$root/build/default/bin/solvari" "$@"
