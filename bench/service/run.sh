#!/usr/bin/env bash
# Runs bench/service/run.mjs: a burst of large uploads at the local service.
# Usage: run.sh [--root TREE] [--uploads N] [--mb M] [--runs R]; --help says more.
# TREE (another checkout, with its tools/standin/node_modules) is taken from
# the directory this is run in.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/toolchain.sh"
exec node "$(dirname "$0")/run.mjs" "$@"
