#!/usr/bin/env bash
# Runs bench/service/run.mjs: a burst of large uploads at the local service.
# Usage: run.sh [--root TREE] [--uploads N] [--mb M] [--runs R]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
exec node bench/service/run.mjs "$@"
