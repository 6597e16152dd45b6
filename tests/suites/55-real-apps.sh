#!/usr/bin/env bash
# Dictation into real applications from Debian's packages under a private X
# display: a GTK and a Qt editor, Chromium, Emacs, gVim, xterm, urxvt,
# lxterminal, Sakura, st and kitty, read back from each application, and
# xmessage, which takes no text; clipboard managers beside them. node --test prints the summary.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/suite.sh"
# The pages reach the service at the fixed address they are built with.
suite_private_network "$0" "$@"
suite_require "$build/bin/solvari" "$build/tests/platform/clipboard_manager" "$build/tests/platform/clipboard_taker" \
    "$build/tests/platform/clipboard_forms_owner" "$build/tests/platform/x11_keyboard_group" kitty xfce4-clipman xfconf-query dbus-launch \
    mousepad featherpad chromium xterm urxvt diodon gsettings lxterminal emacs gvim sakura stterm xmessage xset setxkbmap
suite_display
cd "$root"
timeout 1800 node --test --test-reporter=spec tests/e2e/realapps/*.test.mjs
