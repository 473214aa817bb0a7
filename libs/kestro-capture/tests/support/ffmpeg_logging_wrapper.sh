#!/bin/bash
# Runs the real ffmpeg (the same process, by exec) after noting its arguments as one line in
# $KESTRO_FAKE_FFMPEG_LOG.
[ -n "$KESTRO_FAKE_FFMPEG_LOG" ] && [ "$1" != "-hide_banner" ] && printf '%s\n' "$*" >> "$KESTRO_FAKE_FFMPEG_LOG"
exec /usr/bin/ffmpeg "$@"
