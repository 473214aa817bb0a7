#!/bin/bash
# Stands in for gst-launch-1.0 in the bridge test: writes to standard output one line naming the
# pipeline's PipeWire path and whether descriptor 3 is open in this process, then keeps writing lines
# until its reader goes away (60 s at most). Each run appends its arguments to $KESTRO_FAKE_GST_LOG.
[ -n "$KESTRO_FAKE_GST_LOG" ] && printf '%s\n' "$*" >> "$KESTRO_FAKE_GST_LOG"
path=none
for a in "$@"; do
  case $a in path=*) path=${a#path=} ;; esac
done
fd3=closed
[ -e /proc/self/fd/3 ] && fd3=open
printf 'bridge path=%s fd3=%s\n' "$path" "$fd3" || exit 1
n=0
while [ $n -lt 1200 ]; do
  printf 'frame %s\n' "$n" || exit 0
  sleep 0.05
  n=$((n + 1))
done
