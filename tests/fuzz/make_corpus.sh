#!/usr/bin/env bash
# Makes the fuzzers' seed corpora in the directory given, with the ffmpeg command line: OUT/decoder holds
# small files of many containers and codecs, whole and damaged; OUT/encoder_options and OUT/fitter hold
# inputs in their targets' own formats (see each *_fuzz.cpp). Everything is made fresh and bit-exact,
# so two runs give the same corpus.
set -euo pipefail
out=${1:?usage: make_corpus.sh OUT}
rm -rf "$out"
mkdir -p "$out/decoder" "$out/encoder_options" "$out/fitter"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The decoder target reads two control bytes before the file: the first picks the name's extension from
# this list (its index, in the low five bits; keep it in step with kExtensions in decoder_fuzz.cpp), the
# second where to seek. Seeds carry the extension they were made with and a seek to the middle.
extensions=("" .mp4 .mkv .avi .mov .ts .mpg .flv .webm .ogg .wav .mp3 .flac .aac .ac3 .y4m
            .gif .nut .asf .h264 .m2v .aiff .au .mxf .hevc .ivf .caf .wv .amr .dv .rm .swf)
index_of() {
  local i
  for i in "${!extensions[@]}"; do [ "${extensions[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo 0
}

v="-f lavfi -i testsrc2=size=48x32:rate=25:duration=0.32"
v_odd="-f lavfi -i testsrc2=size=33x17:rate=25:duration=0.32"
a="-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.4"
a48="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4"

made=()
make() {  # make NAME.EXT ffmpeg-arguments...
  local name=$1; shift
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -map_metadata -1 "$work/$name"
  made+=("$name")
}

make h264_aac.mp4 $v $a -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p -c:a aac -b:a 32k
make mpeg4_vorbis.mkv $v $a -c:v mpeg4 -bf 2 -c:a libvorbis -ac 2
make mjpeg_pcm_odd.avi $v_odd $a -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le
make prores_alac.mov $v $a -c:v prores -c:a alac
make mpeg2_mp2.ts $v $a -c:v mpeg2video -c:a mp2
make mpeg1_mp2.mpg $v $a -c:v mpeg1video -c:a mp2
make flv1_mp3.flv $v $a -c:v flv1 -c:a libmp3lame -ar 22050
make vp8_opus.webm $v $a48 -c:v libvpx -c:a libopus
make vp9.webm $v -c:v libvpx-vp9 -deadline realtime -cpu-used 8
make theora_vorbis.ogg $v $a -c:v libtheora -c:a libvorbis
make pcm_stereo.wav $a -ac 2 -c:a pcm_s16le
make mulaw.wav $a -c:a pcm_mulaw -ar 8000
make mono.mp3 $a -c:a libmp3lame -b:a 32k
make tone.flac $a -c:a flac
make tone.aac $a -c:a aac -b:a 32k
make surround.ac3 $a48 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a ac3
make raw.y4m $v -pix_fmt yuv420p
make pattern.gif $v
make ffv1_pcm.nut $v $a -c:v ffv1 -c:a pcm_s16le
make wmv2_wmav2.asf $v $a -c:v wmv2 -c:a wmav2
make annexb.h264 $v -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make elementary.m2v $v -c:v mpeg2video
make tone.aiff $a -c:a pcm_s16be
make tone.au $a -c:a pcm_s16be
make hevc.hevc -f lavfi -i testsrc2=size=64x64:rate=25:duration=0.2 -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p
make vp8.ivf $v -c:v libvpx
make huffyuv_adpcm.avi $v $a -c:v huffyuv -c:a adpcm_ms
make cinepak_gsm.mov $v -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.4 -c:v cinepak -c:a libgsm
make h263_yuy2.avi -f lavfi -i testsrc2=size=128x96:rate=25:duration=0.32 -c:v h263
make rawvideo_bgr.avi $v -c:v rawvideo -pix_fmt bgr24
make six_channels_aac.mkv $a48 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac -b:a 64k
make two_of_each.mkv $v -f lavfi -i testsrc=size=32x24:rate=25:duration=0.32 $a $a48 \
  -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a mp2
printf '1\n00:00:00,000 --> 00:00:00,300\nfirst\n\n' > "$work/text.srt"
make subtitles.mkv $v $a -i "$work/text.srt" -map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_s16le -c:s srt
make cover.mp3 $a -f lavfi -i "testsrc=size=16x16:duration=0.1" -map 0 -map 1 -c:a libmp3lame -c:v mjpeg \
  -frames:v 1 -disposition:v attached_pic -id3v2_version 3
make eac3.mkv $a48 -ac 2 -c:a eac3
make png_speex.mkv $v -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.4 -c:v png -c:a libspeex

seed() {  # seed SOURCE-FILE TARGET-NAME: the control bytes, then the file
  local file=$1 name=$2 ext=".${1##*.}"
  local i
  i=$(index_of "$ext")
  { printf "\\x$(printf %02x "$i")\\x40"; cat "$file"; } > "$out/decoder/$name"
}
for f in "${made[@]}"; do
  seed "$work/$f" "$f"
done
# Damage: cut short, a run of bytes zeroed inside, and one whole header region garbled; each at a fixed
# place so the corpus is the same from run to run.
for f in h264_aac.mp4 mpeg4_vorbis.mkv mjpeg_pcm_odd.avi mpeg2_mp2.ts mpeg1_mp2.mpg flv1_mp3.flv \
         vp8_opus.webm theora_vorbis.ogg pcm_stereo.wav mono.mp3 tone.flac ffv1_pcm.nut wmv2_wmav2.asf \
         annexb.h264 prores_alac.mov cover.mp3; do
  src=$work/$f
  size=$(stat -c %s "$src")
  head -c $((size / 2)) "$src" > "$work/cut_$f"
  seed "$work/cut_$f" "cut_$f"
  cp "$src" "$work/zeroed_$f"
  dd if=/dev/zero of="$work/zeroed_$f" bs=1 seek=$((size / 3)) count=$((size / 8 + 1)) conv=notrunc status=none
  seed "$work/zeroed_$f" "zeroed_$f"
  cp "$src" "$work/garbled_$f"
  printf '\xff\x00\x7f\x80\xff\xff\xff\xff\x00\x00\x00\x01\x80' |
    dd of="$work/garbled_$f" bs=1 seek=$((size > 64 ? 24 : 0)) conv=notrunc status=none
  seed "$work/garbled_$f" "garbled_$f"
done

# The encoder options target: one byte picks the encoding (video codec, sound codec, container), then
# names and values alternate, each ending in a zero byte.
opts() {  # opts NAME SETUP-BYTE name value name value ...
  local name=$1 setup=$2; shift 2
  { printf "\\x$(printf %02x "$setup")"; for s in "$@"; do printf '%s\0' "$s"; done; } > "$out/encoder_options/$name"
}
opts plain 0
opts dvd 1 target_format pal-dvd
opts vcd 2 target_format ntsc-vcd
opts svcd 3 target_format pal-svcd
opts dv 4 target_format pal-dv
opts x264 5 preset ultrafast crf 30 threads 1
opts matrices 0 intra_matrix "$(printf '8,%.0s' {1..63})8" inter_matrix "$(printf '16,%.0s' {1..63})16"
opts rates 6 video_qscale 4 video_qdiff 3 g 1 bf 0 qmin 2 qmax 31
opts aspect 7 frame_aspect_ratio 16:9 fix_aspect_ratio 1 frame_pix_fmt yuv420p
opts tags 8 vcodecTag XVID acodecTag 0x55 str_title title str_author author year 2020 track 3
opts mux 9 mux_preload 0.5 mux_max_delay 0.7 video_global_header 1 vol 512
opts audio 10 ab 64000 ar 44100 ac 1 an 0
opts strict 11 strict -2 bitexact 1 intra_only 1 do_psnr 1 rec_timestamp 2020-01-01T00:00:00
opts novideo 12 vn 1 sws_flags bicubic
opts audiolang 13 audio_language eng intra_dc_precision 2 video_rc_override_string 0,10,50

# The fitter target: see fitter_fuzz.cpp for the layout of these bytes.
fit() {  # fit NAME hex-bytes...
  local name=$1; shift
  printf "$(printf '\\x%s' "$@")" > "$out/fitter/$name"
}
# tw th sw sh as 16-bit little-endian, type, keep, then eight margins as 16-bit little-endian, then flags
fit letterbox 40 01 f0 00 d0 02 40 02 05 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
fit crop_pad 40 01 f0 00 80 02 e0 01 05 00 10 00 10 00 06 00 08 00 03 00 04 00 02 00 02 00 00
fit same_size 40 00 30 00 40 00 30 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
fit bgr 41 01 f0 00 60 01 20 01 02 01 02 00 02 00 02 00 02 00 02 00 02 00 02 00 02 00 02 00 01
fit yuy2 10 00 08 00 21 00 11 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
fit yv12 33 00 11 00 21 00 13 00 04 01 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 02
# The same 27 bytes followed by twelve int32 (sizes, then margins) that 16 bits cannot hold.
fit wide_margins 40 01 f0 00 80 02 e0 01 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \
  40 01 00 00 f0 00 00 00 80 02 00 00 e0 01 00 00 ff ff ff 7f 00 00 00 80 01 00 00 80 ff ff ff 7f \
  fe ff ff 7f 02 00 00 00 ff ff ff ff 00 00 00 80
fit wide_sizes 00 00 00 00 00 00 00 00 05 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \
  ff ff ff 7f 02 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \
  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
