# Shared start of the suites that drive built programs on a private display.
# Source it; it defines `suite_require`, `suite_display` and
# `suite_private_network`.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${SOLVARI_BUILD_DIR:-$root/build/default}"
export SOLVARI_BUILD_DIR="$build"
# The project's Node, also for a suite run on its own.
source "$root/scripts/lib/toolchain.sh"

# suite_require FILE...: every file must be an executable of the build, and
# every other word a command on PATH; otherwise the suite fails at once.
suite_require() {
    local need
    for need in "$@"; do
        if [[ "$need" == */* ]]; then
            [ -x "$need" ] && continue
            echo "not built: $need (build the default preset first)" >&2
        else
            command -v "$need" >/dev/null && continue
            echo "not installed: $need (scripts/setup.sh)" >&2
        fi
        echo "0 passed, 1 failed"
        exit 1
    done
}

# suite_display: a private X display for this suite, stopped when it ends.
suite_display() {
    source "$root/scripts/lib/display.sh"
    start_display || { echo "0 passed, 1 failed"; exit 1; }
    trap stop_display EXIT
}

# suite_private_network "$0" "$@": runs the rest of the suite in a network
# namespace of its own, with only a loopback, so the fixed port the pages are
# built to reach (the service's address) is the suite's alone, whatever else
# runs on the machine. Call it first: it starts the suite again inside.
suite_private_network() {
    [ -n "${SOLVARI_PRIVATE_NETWORK:-}" ] && return 0
    suite_require unshare ip
    SOLVARI_PRIVATE_NETWORK=1 exec unshare --net -- bash -c 'ip link set lo up && exec bash "$@"' bash "$@"
}
