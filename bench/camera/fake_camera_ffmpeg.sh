#!/bin/bash
# Stands in for ffmpeg reading a camera (no V4L2 device exists here): it insists on the camera preview's own
# input arguments ("-f v4l2 -i /dev/videoN" and an MJPEG stream to "pipe:1"), then has the real ffmpeg write
# 1280x720 MJPEG pictures of a busy test pattern (about 160 KB each) at 30 per second to standard output instead.
args=" $* "
if [[ "$args" != *" -f v4l2 -i /dev/video"* || "$args" != *" -f mjpeg pipe:1 "* ]]; then
  echo "fake camera: unexpected arguments: $*" >&2
  exit 2
fi
exec "${KESTROVA_REAL_FFMPEG:-ffmpeg}" -nostdin -hide_banner -loglevel error -re -f lavfi \
  -i "testsrc2=s=1280x720:r=30,noise=alls=7:allf=t" -q:v 3 -f mjpeg pipe:1
