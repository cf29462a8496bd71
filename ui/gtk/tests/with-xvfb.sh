#!/usr/bin/env bash
# with-xvfb.sh PROGRAM ARGS...: runs a window test on a private Xvfb display of fixed size, with the
# environment that makes GTK's rendering the same on every machine.
set -euo pipefail
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GDK_SCALE=1 GDK_BACKEND=x11 GTK_THEME=Adwaita
unset WAYLAND_DISPLAY
exec xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' "$@"
