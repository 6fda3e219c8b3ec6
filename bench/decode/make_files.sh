#!/usr/bin/env bash
# Makes the decode benchmark's files (once) in the directory given:
#   pictures: 20 s at 25 pictures a second of 1920x1080 H.264 with AAC in MP4, 1280x720 full-range MJPEG
#             in AVI, 720x576 MPEG-2 with MP2 in MPEG-PS and 720x480 MPEG-4 with B-pictures in AVI;
#   sound:    60 s of 44.1 kHz stereo (a tone over pink noise, so that the residual coding has work to
#             do) in each lossless codec: FLAC, ALAC in MP4, WavPack and TTA;
#   start-up: one 320x240 H.264 picture in MP4;
#   seeks:    20 s of 1920x1080 H.264 with a key frame every 250 pictures (10 s), in MP4 and the same
#             streams in MKV.
set -euo pipefail
dir=${1:?usage: make_files.sh DIR}
mkdir -p "$dir"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
pattern() { echo "testsrc2=size=$1:rate=25:duration=20"; }
tone="sine=frequency=440:sample_rate=48000:duration=20"
if [ ! -s "$dir/hd_h264_aac.mp4" ]; then
  ff -f lavfi -i "$(pattern 1920x1080)" -f lavfi -i "$tone" \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k "$dir/hd_h264_aac.mp4"
fi
if [ ! -s "$dir/hd_mjpeg.avi" ]; then
  ff -f lavfi -i "$(pattern 1280x720)" -c:v mjpeg -pix_fmt yuvj420p -q:v 3 "$dir/hd_mjpeg.avi"
fi
if [ ! -s "$dir/sd_mpeg2_mp2.mpg" ]; then
  ff -f lavfi -i "$(pattern 720x576)" -f lavfi -i "$tone" \
    -c:v mpeg2video -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -c:a mp2 -ac 2 -b:a 192k "$dir/sd_mpeg2_mp2.mpg"
fi
if [ ! -s "$dir/sd_mpeg4.avi" ]; then
  ff -f lavfi -i "$(pattern 720x480)" -f lavfi -i "$tone" \
    -c:v mpeg4 -q:v 4 -bf 2 -g 250 -c:a libmp3lame -ac 2 -b:a 128k "$dir/sd_mpeg4.avi"
fi
sound="sine=frequency=440:sample_rate=44100:duration=60"
noise="anoisesrc=color=pink:amplitude=0.25:sample_rate=44100:duration=60"
mix=(-f lavfi -i "$sound" -f lavfi -i "$noise" -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100)
[ -s "$dir/sound.flac" ] || ff "${mix[@]}" -c:a flac -sample_fmt s16 "$dir/sound.flac"
[ -s "$dir/sound_alac.m4a" ] || ff "${mix[@]}" -c:a alac -sample_fmt s16p "$dir/sound_alac.m4a"
[ -s "$dir/sound.wv" ] || ff "${mix[@]}" -c:a wavpack -sample_fmt s16p "$dir/sound.wv"
[ -s "$dir/sound.tta" ] || ff "${mix[@]}" -c:a tta -sample_fmt s16 "$dir/sound.tta"
if [ ! -s "$dir/hd_gop250.mp4" ]; then
  ff -f lavfi -i "$(pattern 1920x1080)" -f lavfi -i "$tone" \
    -c:v libx264 -preset veryfast -crf 23 -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
    "$dir/hd_gop250.mp4"
fi
if [ ! -s "$dir/hd_gop250.mkv" ]; then
  ff -i "$dir/hd_gop250.mp4" -c copy "$dir/hd_gop250.mkv"
fi
# Start-up: one small picture, so that a run costs what loading and opening cost.
[ -s "$dir/one_picture.mp4" ] || ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.04 -c:v libx264 "$dir/one_picture.mp4"
