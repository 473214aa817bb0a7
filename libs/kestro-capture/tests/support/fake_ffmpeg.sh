#!/bin/bash
# Stands in for ffmpeg where a test needs ffmpeg to misbehave on purpose. It reads the arguments a real
# ffmpeg would get, writes the "-progress" file and the output (the last argument), and acts as
# $KESTRO_FAKE_FFMPEG_MODE says:
#   record         frames until interrupted, then a small file and status 0 (the default)
#   stdin          like record, but the output is whatever arrives on standard input
#   no_frame       progress stays at frame=0; a file on interrupt
#   frame_on_go    a frame=0 report every 0.05 s until the file $KESTRO_FAKE_FFMPEG_GO exists, then frames;
#                  a file on interrupt
#   empty          frames, and an empty file on interrupt
#   by_itself      frames, a file, and status 0 without being asked (a take of fixed length)
#   tail           10 kB of messages holding secrets on standard error, then status 1
#   ignore_int     frames and a file, and every interrupt ignored (only a kill ends it)
#   lagging        an encoder at a quarter of real time: out_time_us grows by 25 ms every 0.1 s; an
#                  interrupt is noted with the out_time_us reached ("int 1400000"), then a file and status 0
#   slow_finish    frames until interrupted, then 6 s of writing the file (a line every 0.5 s, longer
#                  than any fixed grace) before its last line "index" and status 0
#   vaapi_fails    status 1 at once when asked for h264_vaapi, else like record
#   ready_then_fail  frames for a while, then status 1
#   always_fail    status 1 at once, naming the attempt ("attempt N") on standard error
#   live           a live encoder: progress blocks with frame, bitrate and drop_frames (the attempt
#                  number) every 0.1 s until interrupted, then status 0
#   drop_once      the first attempt sends frames for 0.8 s and fails; later ones act as live
# Each run appends its arguments as one line to $KESTRO_FAKE_FFMPEG_LOG, its process id to
# $KESTRO_FAKE_FFMPEG_PIDS, and one line per interrupt received to $KESTRO_FAKE_FFMPEG_SIGNALS.
# "-hide_banner -devices" lists x11grab, and pipewire too when $KESTRO_FAKE_FFMPEG_PIPEWIRE is set.
# "-hide_banner -protocols" lists rtmp, and rtmps unless $KESTRO_FAKE_FFMPEG_NO_RTMPS is set;
# "-hide_banner -version" names version $KESTRO_FAKE_FFMPEG_VERSION (default 8.0) configured with
# $KESTRO_FAKE_FFMPEG_CONFIG; either hangs for 60 s when $KESTRO_FAKE_FFMPEG_HANG is set.
# Every mode ends by itself after 60 s at the latest.

if [ "$1" = "-hide_banner" ] && { [ "$2" = "-protocols" ] || [ "$2" = "-version" ]; }; then
  [ -n "$KESTRO_FAKE_FFMPEG_HANG" ] && exec sleep 60
  if [ "$2" = "-protocols" ]; then
    printf 'Supported file protocols:\nInput:\n  file\n  rtmp\n'
    [ -z "$KESTRO_FAKE_FFMPEG_NO_RTMPS" ] && printf '  rtmps\n'
    printf 'Output:\n  file\n  rtmp\n'
  else
    printf 'ffmpeg version %s Copyright (c) 2000-2025 the FFmpeg developers\n' "${KESTRO_FAKE_FFMPEG_VERSION:-8.0}"
    printf '  built with gcc 12\n  configuration: %s\n' "${KESTRO_FAKE_FFMPEG_CONFIG:---enable-gnutls}"
  fi
  exit 0
fi

if [ "$1" = "-hide_banner" ] && [ "$2" = "-devices" ]; then
  printf 'Devices:\n D. = Demuxing supported\n .E = Muxing supported\n --\n D  x11grab         X11 screen capture, using XCB\n'
  [ -n "$KESTRO_FAKE_FFMPEG_PIPEWIRE" ] && printf ' D  pipewire        PipeWire screen capture\n'
  exit 0
fi

mode=${KESTRO_FAKE_FFMPEG_MODE:-record}
[ -n "$KESTRO_FAKE_FFMPEG_LOG" ] && printf '%s\n' "$*" >> "$KESTRO_FAKE_FFMPEG_LOG"
[ -n "$KESTRO_FAKE_FFMPEG_PIDS" ] && printf '%s\n' "$$" >> "$KESTRO_FAKE_FFMPEG_PIDS"
out=${!#}
progress=/dev/null
prev=
vaapi=0
for a in "$@"; do
  [ "$prev" = "-progress" ] && progress=$a
  [ "$a" = "h264_vaapi" ] && vaapi=1
  prev=$a
done
attempt=1
[ -n "$KESTRO_FAKE_FFMPEG_LOG" ] && attempt=$(wc -l < "$KESTRO_FAKE_FFMPEG_LOG")

note_signal() { [ -n "$KESTRO_FAKE_FFMPEG_SIGNALS" ] && echo int >> "$KESTRO_FAKE_FFMPEG_SIGNALS"; }
write_file() { { printf 'fake media %s\n' "$mode" > "$out"; } 2>/dev/null; }
frames() { printf 'frame=%s\nfps=30.0\nprogress=continue\n' "$1" >> "$progress"; }
# Keeps going until a trap ends the script, for 60 s at most. It idles in `wait` (a trap ends that at once), with
# no CPU time of its own: a loop of short sleeps spends some on each fork, which on a busy machine looked like an
# ffmpeg still at work after its interrupt.
# The idle child ignores interrupts (an asynchronous command does), but only from the moment it runs sleep: an
# interrupt to the process group while it is still being forked ends it. A mode that reports frames with an
# interrupt to follow at once starts it, and waits for it to run sleep, first.
start_idle() {
  sleep 60 </dev/null >/dev/null 2>&1 &
  idle=$!
  local comm=
  until [ "$comm" = sleep ]; do read -r comm < "/proc/$idle/comm" 2>/dev/null || break; done
}
run_until_end() {
  [ -n "$idle" ] || start_idle
  trap 'kill "$idle" 2>/dev/null' EXIT
  while kill -0 "$idle" 2>/dev/null; do wait "$idle"; done
  exit 3
}

case $mode in
  record|vaapi_fails)
    if [ "$mode" = vaapi_fails ] && [ $vaapi = 1 ]; then
      echo "[h264_vaapi @ 0x1] No VA display found for device /dev/dri/renderD128." >&2
      echo "Device creation failed: -22." >&2
      exit 1
    fi
    trap 'note_signal; write_file; exit 0' INT
    frames 0; frames 4
    run_until_end
    ;;
  stdin)
    trap 'note_signal; exit 0' INT
    frames 2
    cat > "$out"
    exit 0
    ;;
  no_frame)
    trap 'note_signal; write_file; exit 0' INT
    frames 0
    run_until_end
    ;;
  frame_on_go)
    trap 'note_signal; write_file; exit 0' INT
    reports=0
    until [ -e "$KESTRO_FAKE_FFMPEG_GO" ] || [ $reports -ge 1200 ]; do
      frames 0
      sleep 0.05
      reports=$((reports + 1))
    done
    frames 3
    run_until_end
    ;;
  empty)
    trap 'note_signal; : > "$out"; exit 0' INT
    frames 5
    run_until_end
    ;;
  by_itself)
    frames 6
    write_file
    sleep 0.3
    exit 0
    ;;
  tail)
    for i in $(seq 1 120); do
      echo "[rtmp @ 0x55] line $i: connecting to rtmp://live.example.net/app/sk_live_secret_$i?token=abc bearer=tok$i ok" >&2
    done
    # ffmpeg repeats what it was given (an address with the key in it); the key reaches this stand-in only through
    # KESTRO_FAKE_ECHOED_KEY, since the program keeps KESTROVA_STREAM_KEY out of its children's environment.
    echo "last words: authorization=Basic_c2VjcmV0 key=${KESTRO_FAKE_ECHOED_KEY:-none} inherited=${KESTROVA_STREAM_KEY:-none} end" >&2
    exit 1
    ;;
  slow_finish)
    finish_slowly() {
      local i
      for i in $(seq 1 12); do printf 'packet %s\n' "$i" >> "$out"; sleep 0.5; done
      printf 'index\n' >> "$out"
    }
    trap 'note_signal; write_file; finish_slowly; exit 0' INT
    frames 0; frames 4
    run_until_end
    ;;
  lagging)
    t=0
    trap '[ -n "$KESTRO_FAKE_FFMPEG_SIGNALS" ] && echo "int $t" >> "$KESTRO_FAKE_FFMPEG_SIGNALS"; write_file; exit 0' INT
    n=1
    while [ $n -lt 600 ]; do
      printf 'frame=%s\nout_time_us=%s\nprogress=continue\n' "$n" "$t" >> "$progress"
      sleep 0.1
      n=$((n + 1)); t=$((t + 25000))
    done
    exit 3
    ;;
  ignore_int)
    trap 'note_signal' INT
    start_idle
    frames 5
    write_file
    run_until_end
    ;;
  ready_then_fail)
    frames 5
    write_file
    sleep 0.6
    echo "Broken pipe after the first frames" >&2
    exit 1
    ;;
  always_fail)
    echo "attempt $attempt failed" >&2
    exit 1
    ;;
  live|drop_once)
    if [ "$mode" = drop_once ] && [ "$attempt" = 1 ]; then
      frames 3
      sleep 0.8
      echo "[flv @ 0x1] Broken pipe" >&2
      exit 1
    fi
    trap 'note_signal; exit 0' INT
    n=0
    while [ $n -lt 600 ]; do
      n=$((n + 1))
      printf 'frame=%s\nbitrate=%s.5kbits/s\ndrop_frames=%s\nprogress=continue\n' "$n" "$((1000 + attempt))" "$attempt" >> "$progress"
      sleep 0.1
    done
    exit 3
    ;;
  *)
    echo "unknown fake ffmpeg mode $mode" >&2
    exit 2
    ;;
esac
