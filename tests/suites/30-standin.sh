#!/usr/bin/env bash
# Tests of the local service stand-in (its own servers on free loopback ports).
set -euo pipefail
cd "$(dirname "$0")/../.."
# The project's Node, also when the suite runs on its own.
source scripts/lib/toolchain.sh
exec timeout 600 node --test tools/standin/*.test.mjs
