# A private X display for desktop tests: Xvfb on a free display number, with
# openbox (window manager), xcompmgr (compositing, so transparent windows are
# transparent) and trayer (a notification area, so tray icons can exist).
#
#   source scripts/lib/display.sh
#   start_display || exit 1      # exports DISPLAY
#   trap stop_display EXIT
#
# Optional: DISPLAY_SIZE (default 1280x800x24), DISPLAY_LOG_DIR (default a
# temporary folder; the helpers' output goes there).

_display_pids=()
_display_lock=""
_display_tmp=""

# Until `command` succeeds; fails as soon as the helper `pid` has ended.
_display_ready() {  # pid, seconds, command...
    local pid=$1 deadline=$((SECONDS + $2)); shift 2
    until "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || return 1
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# The X server on display number $1. -noreset: by default it resets when its
# last client leaves, so the moment the readiness check disconnects it
# restarts, and a client that connects meanwhile (the window manager, next)
# is turned away.
_display_xvfb() {  # number, size
    exec Xvfb ":$1" -screen 0 "$2" -nolisten tcp -ac -noreset
}

# The window manager announces itself with its check window before it lists
# what it supports; tools that activate windows read the list.
_display_has_wm() {
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'
}

_display_has_tray() {
    # trayer owns the system-tray selection of screen 0 once it is ready.
    command -v xdotool >/dev/null && xdotool search --classname trayer >/dev/null 2>&1 && return 0
    xwininfo -root -tree 2>/dev/null | grep -qi trayer
}

start_display() {
    local size="${DISPLAY_SIZE:-1280x800x24}" n
    unset DISPLAY
    _display_own_tmp=""
    if [ -n "${DISPLAY_LOG_DIR:-}" ]; then _display_tmp="$DISPLAY_LOG_DIR"; else
        _display_tmp="$(mktemp -d /tmp/solvari-display.XXXXXX)"; _display_own_tmp=1; fi
    mkdir -p "$_display_tmp"
    # A free number: no lock file and no socket. The lock file Xvfb writes is
    # the arbiter when two suites race for the same number.
    for n in $(seq $((100 + RANDOM % 300)) 499); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        (_display_xvfb "$n" "$size") >"$_display_tmp/xvfb.log" 2>&1 &
        local xpid=$!
        # Its own server answers (one that lost the race for the number ends).
        if DISPLAY=":$n" _display_ready "$xpid" 10 xdpyinfo && kill -0 "$xpid" 2>/dev/null; then
            _display_pids+=("$xpid")
            export DISPLAY=":$n"
            break
        fi
        kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null
    done
    if [ -z "${DISPLAY:-}" ] || [ ${#_display_pids[@]} -eq 0 ]; then
        echo "display: could not start Xvfb" >&2
        return 1
    fi
    # A helper that does not come up stops what was started: the caller's
    # trap is not set yet.
    openbox --sm-disable >"$_display_tmp/openbox.log" 2>&1 &
    _display_pids+=($!)
    _display_ready $! 30 _display_has_wm ||
        { echo "display: openbox did not start: $(tail -n 3 "$_display_tmp/openbox.log")" >&2; stop_display; return 1; }
    xcompmgr -n >"$_display_tmp/xcompmgr.log" 2>&1 &
    _display_pids+=($!)
    trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
        --SetDockType true --expand false --transparent false >"$_display_tmp/trayer.log" 2>&1 &
    _display_pids+=($!)
    _display_ready $! 30 _display_has_tray ||
        { echo "display: trayer did not start: $(tail -n 3 "$_display_tmp/trayer.log")" >&2; stop_display; return 1; }
    return 0
}

stop_display() {
    local pid
    for ((i = ${#_display_pids[@]} - 1; i >= 0; i--)); do
        pid="${_display_pids[$i]}"
        kill "$pid" 2>/dev/null
    done
    for pid in "${_display_pids[@]}"; do wait "$pid" 2>/dev/null; done
    _display_pids=()
    [ -n "${_display_own_tmp:-}" ] && rm -rf "$_display_tmp"
    unset DISPLAY
}
