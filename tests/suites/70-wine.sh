#!/usr/bin/env bash
# The Windows forms of the platform services: cross-built with mingw-w64 and
# run under Wine on a private X display, in a Wine prefix of their own inside
# the build folder (nothing of the user's own Wine set-up is read or touched).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${SOLVARI_WIN32_BUILD:-$ROOT/build/win32}"
started=$SECONDS

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver Xvfb; do
    if ! command -v "$tool" >/dev/null; then
        echo "70-wine: $tool is missing (scripts/setup.sh installs it)" >&2
        echo "0 passed, 1 failed"
        exit 1
    fi
done

mkdir -p "$(dirname "$BUILD")"
cmake -S "$ROOT/tests/win32/cross" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >"$BUILD.configure.log" 2>&1 \
  && cmake --build "$BUILD" -j"$(nproc)" >"$BUILD.build.log" 2>&1
if [ $? -ne 0 ]; then
    tail -n 40 "$BUILD.configure.log" "$BUILD.build.log" 2>/dev/null >&2
    echo "70-wine: the cross build failed" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
built=$SECONDS

# A private, quiet prefix that never stops on a dialog: no Mono or Gecko
# installer, no menu entries, no debugger (a crashing test fails at once).
WINE_HOME="$BUILD/wine-home"
mkdir -p "$WINE_HOME"/{tmp,config,data,cache,runtime}
chmod 700 "$WINE_HOME/runtime"
export WINEPREFIX="$BUILD/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export HOME="$WINE_HOME" TMPDIR="$WINE_HOME/tmp"
export XDG_CONFIG_HOME="$WINE_HOME/config" XDG_DATA_HOME="$WINE_HOME/data"
export XDG_CACHE_HOME="$WINE_HOME/cache" XDG_RUNTIME_DIR="$WINE_HOME/runtime"
# Wine turns file names into Windows ones through the locale: under the POSIX
# one (a minimal Debian, a root login through su - or runuser) a name with
# "é" is not found. C.UTF-8 is in every glibc.
export LC_ALL=C.UTF-8
# Wine uses only a prefix its own user owns: root, running the tests in a
# clone of another user, takes it for the run (scripts/test.sh gives it back).
if [ "$(id -u)" -eq 0 ] && [ -d "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" -ne 0 ]; then
    chown -R 0:0 "$WINEPREFIX" "$WINE_HOME"
fi

# shellcheck source=../../scripts/lib/display.sh
source "$ROOT/scripts/lib/display.sh"
cleanup() {
    wineserver -k >/dev/null 2>&1
    stop_display
}
trap cleanup EXIT
start_display || { echo "0 passed, 1 failed"; exit 1; }

# One persistent server for the whole run, so each test process starts at
# once. wineboot also starts the session's own processes (services, the
# desktop); started here, they write to the log, not to a pipe of ctest's,
# which would otherwise wait for them to close it.
wineserver -p >/dev/null 2>&1
if [ -f "$WINEPREFIX/system.reg" ]; then boot=(wineboot); else boot=(wineboot --init); fi
if ! timeout 180 wine "${boot[@]}" >"$BUILD.wineboot.log" 2>&1; then
    tail -n 20 "$BUILD.wineboot.log" >&2
    echo "70-wine: wineboot failed" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
booted=$SECONDS

ctest --test-dir "$BUILD" -L win32 --output-on-failure -j4 --timeout 300 </dev/null
status=$?

echo "70-wine: build $((built - started)) s, prefix $((booted - built)) s, tests $((SECONDS - booted)) s"
exit $status
