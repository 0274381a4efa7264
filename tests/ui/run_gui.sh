#!/bin/sh
# Runs a GUI test on the current display, or on a virtual one when there is none. The
# virtual screen is VMP_GUI_SCREEN (WIDTHxHEIGHTxDEPTH), 1280x1024x24 unless set.
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 ${VMP_GUI_SCREEN:-1280x1024x24}" "$@"
fi
exec "$@"
