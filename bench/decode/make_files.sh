#!/usr/bin/env bash
# Makes the decode benchmark's files (once) in the directory given: 20 s of 1920x1080 H.264 with AAC in
# MP4, and 20 s of 720x576 MPEG-2 with MP2 in MPEG-PS; for the seek case 20 s of 1920x1080 H.264 with a
# key frame every 250 pictures (10 s), in MP4 and the same streams in MKV.
set -euo pipefail
dir=${1:?usage: make_files.sh DIR}
mkdir -p "$dir"
if [ ! -s "$dir/hd_h264_aac.mp4" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k "$dir/hd_h264_aac.mp4"
fi
if [ ! -s "$dir/sd_mpeg2_mp2.mpg" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -c:a mp2 -ac 2 -b:a 192k "$dir/sd_mpeg2_mp2.mpg"
fi
if [ ! -s "$dir/hd_gop250.mp4" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
    -c:v libx264 -preset veryfast -crf 23 -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
    "$dir/hd_gop250.mp4"
fi
if [ ! -s "$dir/hd_gop250.mkv" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/hd_gop250.mp4" -c copy "$dir/hd_gop250.mkv"
fi
