#!/usr/bin/env bash
# Tests of the local service stand-in (its own servers on free loopback ports).
set -euo pipefail
cd "$(dirname "$0")/../.."
# The project's Node, also when the suite runs on its own.
source scripts/lib/toolchain.sh
# In a mount namespace of its own where one can be made (root), so the small
# disks the tests mount go with the run whatever becomes of it.
private=()
if unshare -m --propagation private true 2>/dev/null; then private=(unshare -m --propagation private); fi
exec "${private[@]}" timeout 600 node --test tools/standin/*.test.mjs
